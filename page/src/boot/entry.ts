// The start-up entry: first render, page_ready, the keep-alive lock, the
// window shown as soon as the first render is committed, the terminal
// emulator and the fonts loaded beside boot_ui, which makes the terminals
// once both are in, the terminal focused and the views not yet drawn loaded
// in the background.
import { createElement } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { preload_views } from "../registry/lazy_view";
import { Root } from "../app/Root";
import { keyboard_taken } from "../keys/focus";
import { plugins, unplugged } from "../registry/plugins";
import { send_page_ready } from "../host/host_api";
import { log_page_error, report_fault } from "../state/faults";
import { focus_main_window, show_main_window } from "../host/window";
import { update_settings } from "../settings/update";
import { getState } from "../state/app_state";
import { set_ui } from "../state/actions";
import { flush_stores } from "../stores/savers";
import { boot_ui } from "./boot_ui";

export const FONT_WAIT_MS = 1500;
const TERMINAL_FOCUS_DELAY_MS = 50;
// The views the first frame does not draw load once the first terminal has
// had a moment to show its prompt.
const PRELOAD_DELAY_MS = 500;

const FONTS = ['400 13px "JetBrains Mono Variable"', '600 13px "JetBrains Mono Variable"', '400 13px "Inter Variable"'];

// Settles when the three fonts are loaded, when one fails, or after the limit.
export function wait_for_fonts(fonts: FontFaceSet | undefined, limit_ms: number): Promise<void> {
  return new Promise((resolve) => {
    setTimeout(resolve, limit_ms);
    if (!fonts) return;
    Promise.all(FONTS.map((f) => fonts.load(f))).then(
      () => resolve(),
      () => resolve(),
    );
  });
}

// When the window was first shown (epoch ms), for the start-up figure.
let shown_at: number | null = null;

export async function show_window(): Promise<void> {
  try {
    await show_main_window();
    shown_at ??= Date.now();
    await focus_main_window();
  } catch {
    // The window stays as it is; nothing else to do.
  }
}

function focus_first_terminal(): void {
  setTimeout(() => {
    const s = getState();
    if (s.focusedPaneId && !keyboard_taken(s)) plugins.focus_terminal(s.focusedPaneId);
  }, TERMINAL_FOCUS_DELAY_MS);
}

// Two frames so a layout is painted before the window is raised and focused.
// A hidden web view runs no frames at all, so a short limit stands in for
// them.
const FRAMES_LIMIT_MS = 100;

function two_frames(): Promise<void> {
  return new Promise((resolve) => {
    setTimeout(resolve, FRAMES_LIMIT_MS);
    requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
  });
}

// Held for the page's whole life so the web view does not throttle it away.
function hold_keepalive_lock(): void {
  try {
    void navigator.locks?.request("corvane-keepalive", () => new Promise<never>(() => {})).catch(() => undefined);
  } catch {
    // No Web Locks here.
  }
}

// Under WebDriver the end-to-end suite reads and drives the page through this.
function expose_to_automation(): void {
  if (!navigator.webdriver) return;
  Object.assign(window, { __corvane_e2e: { getState, update_settings, set_ui, flush_stores, shown_at: () => shown_at } });
}

export function start_page(root: HTMLElement): void {
  expose_to_automation();
  // The window is still hidden and paints nothing, so waiting for a frame
  // would only add the limit: the first render is committed at once and the
  // window shown, and its first frame draws that.
  // Errors no view's boundary caught (an event handler's, a lost promise's)
  // go to the program's log too.
  const react_root = createRoot(root, { onUncaughtError: (error, info) => log_page_error("Page", error, info.componentStack) });
  window.addEventListener("error", (e) => log_page_error("Page", e.error ?? e.message));
  window.addEventListener("unhandledrejection", (e) => log_page_error("Page (promise)", e.reason));
  // Every module loads with the page: an entry none filled is a wiring
  // fault, said at once rather than at the first click that needs it.
  const missing = unplugged();
  if (missing.length > 0) report_fault("Part of the window didn't load", new Error(`No module provides ${missing.join(", ")}`));
  flushSync(() => react_root.render(createElement(Root)));
  void send_page_ready();
  hold_keepalive_lock();
  plugins.install_audio_unlock();
  plugins.load_terminal_code();
  // Start-up's questions reach the host before the window is shown: showing
  // keeps the host busy a while, and they are answered first.
  const booted = boot_ui(wait_for_fonts(document.fonts, FONT_WAIT_MS));
  void show_window();
  void booted
    .catch((err: unknown) => report_fault("Corvane didn't finish starting", err))
    .then(two_frames)
    .then(show_window)
    .then(focus_first_terminal)
    .then(() => setTimeout(() => void preload_views(), PRELOAD_DELAY_MS));
}
