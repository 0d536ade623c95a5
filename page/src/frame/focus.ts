// The window's focus: cursor blinking, settling, git refresh and the focused
// terminal follow it; the working spinner turns with it.
import { plugins } from "../app/plugins";
import { getState, setState, subscribe } from "../state/app_state";
import { on_focus_changed } from "./window_calls";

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
