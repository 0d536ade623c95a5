// The window's focus: cursor blinking, settling, git refresh and the focused
// terminal follow it; the working spinner turns with it.
import { plugins } from "../registry/plugins";
import { getState, setState, subscribe } from "../state/app_state";
import type { AppState } from "../state/types";
import { on_focus_changed } from "../host/window_calls";

function typing_elsewhere(): boolean {
  const el = document.activeElement;
  if (!(el instanceof HTMLElement)) return false;
  if (el.classList.contains("xterm-helper-textarea")) return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT";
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
  void on_focus_changed((f) => window_focus_changed(f, hooks)).catch(() => undefined);
  install_focus_keeper();
}

// Open views that take the keyboard; while one is open the focus stays there.
export function keyboard_taken(s: AppState): boolean {
  const ui = s.ui;
  return Boolean(
    ui.prompt || ui.palette || ui.settings || ui.modelPicker || ui.onboarding || ui.clipPicker || ui.launcher || ui.menu,
  );
}

// Nothing useful has the focus: the body, or an element that left the page.
function focus_lost(): boolean {
  const el = document.activeElement;
  return !el || el === document.body || el === document.documentElement || !el.isConnected;
}

// Gives the keyboard back to the focused pane's terminal when nothing else
// holds it (after a dialog closes, a click on bare chrome, a view unmounts).
export function return_focus(): void {
  const s = getState();
  if (!s.focusedPaneId || keyboard_taken(s) || !focus_lost()) return;
  plugins.focus_terminal(s.focusedPaneId);
}

const later = (fn: () => void) => requestAnimationFrame(() => fn());

let keeper_installed = false;

export function install_focus_keeper(): void {
  if (keeper_installed) return;
  keeper_installed = true;
  document.addEventListener("focusout", () => later(return_focus));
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
