// The window's focus: cursor blinking, settling, git refresh and the focused
// terminal follow it; the working spinner turns with it.
import { plugins } from "../registry/plugins";
import { getState, setState, subscribe } from "../state/app_state";
import type { AppState } from "../state/types";
import { subscribed } from "../state/faults";
import { on_focus_changed } from "../host/window_calls";

// The keyboard was left in a field or a view that keeps it (the code view's
// editor): coming back to the window, the keys go on going there.
function typing_elsewhere(): boolean {
  const el = document.activeElement;
  if (!(el instanceof HTMLElement) || is_terminal_input(el)) return false;
  return takes_typing(el) || el.tagName === "SELECT" || el.closest("[data-keyboard-home]") !== null;
}

export function window_focus_changed(focused: boolean, hooks: { set_cursor_blink(f: boolean): void; poll_git(): void }): void {
  setState({ windowFocused: focused });
  hooks.set_cursor_blink(focused);
  if (!focused) return;
  plugins.settle_visible_panes();
  hooks.poll_git();
  const s = getState();
  if (typing_elsewhere() || s.ui.prompt || s.ui.palette || s.ui.settings) return;
  if (s.focusedPaneId) plugins.focus_terminal(s.focusedPaneId);
}

export function install_focus_handler(hooks: { set_cursor_blink(f: boolean): void; poll_git(): void }): void {
  subscribed("the window's focus", on_focus_changed((f) => window_focus_changed(f, hooks)));
  install_focus_keeper();
}

// Open views that take the keyboard; while one is open the focus stays there.
export function keyboard_taken(s: AppState): boolean {
  const ui = s.ui;
  return Boolean(
    ui.prompt ||
      ui.palette ||
      ui.settings ||
      ui.modelPicker ||
      ui.onboarding ||
      ui.clipPicker ||
      ui.launcher ||
      ui.menu ||
      ui.usage ||
      ui.diagnostics ||
      ui.whatsNew ||
      (ui.updateOpen && ui.update),
  );
}

// ---------------------------------------------------------------- overlays
// The page's one owner of the keyboard. An overlay (prompt, dialog, palette,
// picker, menu, dashboard) takes the keyboard when it opens, whatever opened
// it, is drawn above everything opened before it, and gives the keyboard
// back to what had it when it closes. While one is open no key reaches a
// terminal.

interface Layer {
  el: HTMLElement;
  // What had the keyboard when the overlay opened.
  opener: HTMLElement | null;
}

const layers: Layer[] = [];
let last_blurred: HTMLElement | null = null;
// Where the keyboard goes once the last overlay has closed, while nothing
// else has taken it.
let back_to: HTMLElement | null = null;
let tracking = false;

function track_blur(): void {
  if (tracking) return;
  tracking = true;
  document.addEventListener(
    "focusout",
    (e) => {
      if (e.target instanceof HTMLElement) last_blurred = e.target;
    },
    true,
  );
  // The keyboard went somewhere of its own accord: nothing to give back.
  document.addEventListener("focusin", () => (back_to = null), true);
}
// Above the side panels and the launcher's anchor, below tooltips and toasts.
const LAYER_Z = 50;

export function top_layer(): HTMLElement | null {
  return layers[layers.length - 1]?.el ?? null;
}

export function is_terminal_input(el: EventTarget | null): boolean {
  return el instanceof Element && el.classList.contains("xterm-helper-textarea");
}

// The overlay's own choice of field when it has one, else its first field,
// else the overlay itself.
function take_keyboard(el: HTMLElement): void {
  if (el.contains(document.activeElement)) return;
  const target =
    el.querySelector<HTMLElement>("[data-autofocus]") ??
    (el.hasAttribute("tabindex") ? el : null) ??
    el.querySelector<HTMLElement>("input:not([disabled]), textarea:not([disabled]), select:not([disabled]), [tabindex]") ??
    el;
  if (!target.hasAttribute("tabindex") && target === el) el.tabIndex = -1;
  target.focus({ preventScroll: true });
}

function restack(): void {
  layers.forEach((l, i) => (l.el.style.zIndex = String(LAYER_Z + 2 * i)));
}

// Registers an overlay's outermost element once it is in the page; the
// returned function is called when it goes.
export function open_layer(el: HTMLElement): () => void {
  track_blur();
  const layer: Layer = { el, opener: opener_of(el) };
  layers.push(layer);
  restack();
  take_keyboard(el);
  return () => close_layer(layer);
}

// What had the keyboard as the view opened; a field that took the keyboard
// as it was drawn: what it took it from.
function opener_of(el: HTMLElement): HTMLElement | null {
  const active = document.activeElement;
  const had = active instanceof HTMLElement && !el.contains(active) ? active : last_blurred;
  return had && had !== document.body && !el.contains(had) ? had : null;
}

// A view that takes the keyboard when it opens but lets it go elsewhere
// while it is open (the overview over the panes, the composer under them):
// closed with the keys in it, it gives them back to where they last came
// from, not always to the pane.
export function lend_keyboard(el: HTMLElement): () => void {
  track_blur();
  let opener = opener_of(el);
  const came = (e: FocusEvent) => {
    if (e.relatedTarget instanceof HTMLElement && !el.contains(e.relatedTarget)) opener = e.relatedTarget;
  };
  el.addEventListener("focusin", came);
  take_keyboard(el);
  return () => {
    el.removeEventListener("focusin", came);
    if (el.contains(document.activeElement) || focus_lost()) give_back(opener);
  };
}

function shown(el: HTMLElement): boolean {
  return el.isConnected && el.getClientRects().length > 0;
}

function close_layer(layer: Layer): void {
  const i = layers.indexOf(layer);
  if (i < 0) return;
  layers.splice(i, 1);
  restack();
  // Somewhere else took the keyboard meanwhile (another overlay, a click).
  if (!layer.el.contains(document.activeElement) && !focus_lost()) return;
  const top = top_layer();
  const opener = layer.opener && shown(layer.opener) && !is_terminal_input(layer.opener) ? layer.opener : null;
  if (top) {
    if (opener && top.contains(opener)) opener.focus({ preventScroll: true });
    else take_keyboard(top);
    return;
  }
  give_back(opener);
}

// A field, or a view that keeps the keyboard (the code view, a side panel),
// gets it back; a button the pointer pressed on the way does not: the
// terminal does, through the focused pane, which may have changed meanwhile.
// A frame later, so the rest of the key that closed the view (Enter's input)
// does not reach the opener too. Whoever gives the keyboard back first
// (this, or the store seeing an overlay go) gives it to the same place.
function give_back(opener: HTMLElement | null): void {
  back_to = opener && !is_terminal_input(opener) && keeps_keyboard(opener) ? opener : null;
  later(return_focus);
}

function keeps_keyboard(el: HTMLElement): boolean {
  return takes_typing(el) || el.closest("[data-keyboard-home]") !== null;
}

// Whether a terminal may take the keyboard now.
export function terminal_may_focus(): boolean {
  return layers.length === 0 && !keyboard_taken(getState());
}

// Every key, before the page's elements see it: while an overlay is open (or
// asked for and still loading) a key aimed elsewhere goes nowhere, and the
// keyboard goes back to the overlay. Escape still closes the top one.
// True when the key was stopped here.
export function guard_key(event: KeyboardEvent): boolean {
  const top = top_layer();
  const target = event.target instanceof Node ? event.target : null;
  if (top && event.type === "keydown" && tab_round(event, top)) return true;
  if (top) {
    if (target && top.contains(target)) return false;
  } else if (!keyboard_taken(getState()) || !is_terminal_input(target)) {
    return false;
  }
  if (event.type === "keydown" && event.key === "Escape") return false;
  event.preventDefault();
  event.stopPropagation();
  if (top) take_keyboard(top);
  return true;
}

const STOPS = "a[href], button, input:not([type=hidden]), select, textarea, [tabindex], [contenteditable=true]";

// The places Tab stops at in an overlay, in order: enabled, drawn, and not
// taken out of the Tab order.
export function tab_stops(el: HTMLElement): HTMLElement[] {
  return [...el.querySelectorAll<HTMLElement>(STOPS)].filter(
    (e) => e.tabIndex >= 0 && !(e as HTMLButtonElement).disabled && e.getClientRects().length > 0 && !e.closest("[inert]"),
  );
}

// Tab past the overlay's last stop comes round to its first, Shift+Tab
// before the first to the last: the keyboard never leaves the overlay for
// what lies under it, nor lands on the overlay itself. Between stops the
// browser moves it. A terminal drawn in the overlay keeps its Tab.
function tab_round(event: KeyboardEvent, top: HTMLElement): boolean {
  if (event.key !== "Tab" || event.ctrlKey || event.altKey || event.metaKey || is_terminal_input(event.target)) return false;
  const stops = tab_stops(top);
  const active = document.activeElement;
  const at = stops.indexOf(active as HTMLElement);
  let next: HTMLElement | undefined;
  // From the overlay itself the browser's own Tab goes to its first stop.
  if (at < 0 && active === top && !event.shiftKey && stops.length > 0) return false;
  if (at < 0) next = event.shiftKey ? stops[stops.length - 1] : stops[0];
  else if (!event.shiftKey && at === stops.length - 1) next = stops[0];
  else if (event.shiftKey && at === 0) next = stops[stops.length - 1];
  else return false;
  event.preventDefault();
  event.stopPropagation();
  // Shown as reached by the keyboard, as the browser's own Tab would.
  next?.focus({ focusVisible: true } as FocusOptions);
  return true;
}

// Nothing useful has the focus: the body, or an element that left the page.
function focus_lost(): boolean {
  const el = document.activeElement;
  return !el || el === document.body || el === document.documentElement || !el.isConnected;
}

// Gives the keyboard back to the focused pane's terminal when nothing else
// holds it (after a dialog closes, a click on bare chrome, a view unmounts).
export function return_focus(): void {
  if (!focus_lost()) return;
  const top = top_layer();
  if (top) return take_keyboard(top);
  const s = getState();
  if (keyboard_taken(s)) return;
  const back = back_to;
  back_to = null;
  if (back && shown(back)) return back.focus({ preventScroll: true });
  if (s.focusedPaneId) plugins.focus_terminal(s.focusedPaneId);
}

const later = (fn: () => void) => requestAnimationFrame(() => fn());

function takes_typing(el: Element | null): boolean {
  if (!(el instanceof HTMLElement) || el === document.body) return false;
  return is_terminal_input(el) || el.isContentEditable || el.tagName === "INPUT" || el.tagName === "TEXTAREA";
}

let keeper_installed = false;

export function install_focus_keeper(): void {
  if (keeper_installed) return;
  keeper_installed = true;
  track_blur();
  document.addEventListener("focusout", () => later(return_focus));
  // Key-downs pass the guard in the window key hook, before any shortcut.
  for (const type of ["keypress", "keyup", "beforeinput", "paste"] as const)
    window.addEventListener(type, (e) => void guard_key(e as KeyboardEvent), true);
  let taken = keyboard_taken(getState());
  subscribe((s) => {
    const now = keyboard_taken(s);
    if (taken && !now) later(return_focus);
    taken = now;
  });
}

// A press on the title or status bar keeps the keyboard where it was,
// except on a text field there.
export function keep_focus_on_press(e: { target: EventTarget | null; preventDefault(): void }): void {
  const t = e.target;
  if (t instanceof Element && t.closest("input, textarea, select, [contenteditable=true]")) return;
  e.preventDefault();
  later(return_focus);
}

export function start_spinner(): void {
  if (window.matchMedia?.("(prefers-reduced-motion: reduce)").matches) return;
  let step = 0;
  let timer: ReturnType<typeof setInterval> | null = null;
  const tick = () => {
    if (document.hidden) return;
    const dots = document.querySelectorAll<HTMLElement>(".st-working");
    if (dots.length === 0) return;
    step = (step + 1) % 8;
    for (const d of dots) d.style.setProperty("--spin", String(step));
  };
  let focused = getState().windowFocused;
  const restart = () => {
    if (timer) clearInterval(timer);
    timer = setInterval(tick, focused ? 250 : 500);
  };
  restart();
  subscribe((s) => {
    if (s.windowFocused !== focused) {
      focused = s.windowFocused;
      restart();
    }
  });
}
