// What the status jobs read of the terminals, the clock and the window, and
// what they hand on to attention; replaced in tests.
import type { PaneStatus } from "../state/layout_types";
import { active_tab, agent_name } from "../state/actions";
import type { AppState, Pane, ToastKind } from "../state/types";

export interface StatusEnv {
  now(): number;
  mono(): number;
  pane_for_host(hostId: number): string | undefined;
  // Screen rows as the status reads them (see read_status_rows).
  rows(paneId: string, n: number): string[];
  version(paneId: string): number;
  last_output_at(paneId: string): number;
  // Output received that the terminal has not drawn yet.
  output_pending(paneId: string): boolean;
  last_input_at(paneId: string): number;
  // When the user last sent a prompt: Enter on text typed into the pane.
  last_prompt_at(paneId: string): number;
  // When the pane's process was started (monotonic clock, as last_input_at).
  started_at(paneId: string): number;
  type_into_pane(paneId: string, text: string): void;
  toast(text: string, kind: ToastKind): void;
  transition(before: Pane, from: PaneStatus, to: PaneStatus, visible: boolean): void;
  notify(title: string, body: string, paneId: string): void;
  refresh_window_title(): void;
  refresh_taskbar(): void;
  // Once a tick has read every pane: what attention tells late.
  tell_unseen(): void;
}

export const status_env: StatusEnv = {
  now: () => Date.now(),
  mono: () => performance.now(),
  pane_for_host: () => undefined,
  rows: () => [],
  version: () => -1,
  last_output_at: () => 0,
  output_pending: () => false,
  last_input_at: () => 0,
  last_prompt_at: () => 0,
  started_at: () => 0,
  type_into_pane() {},
  toast() {},
  transition() {},
  notify() {},
  refresh_window_title() {},
  refresh_taskbar() {},
  tell_unseen() {},
};

export function is_visible(s: AppState, pane: Pane): boolean {
  const tab = active_tab(s);
  if (!s.windowFocused || !tab || pane.tabId !== tab.id) return false;
  return !(tab.zoomed && tab.activePaneId !== pane.id);
}

export function agent_label(s: AppState, pane: Pane): string {
  return agent_name(s, pane) || "Agent";
}
