// Fake terminals for the status engine's tests: each pane's rows, a version
// raised by every change, and the times of its last output, input, prompt
// and start, on the fake clock. Host pane ids are the page ids' numbers.
import type { PaneStatus } from "../state/layout_types";
import type { Pane } from "../state/types";
import { status_env } from "../status/env";

export interface FakeScreen {
  rows: string[];
  version: number;
  outputAt: number;
  inputAt: number;
  promptAt: number;
  startedAt: number;
}

export interface FakeTerminals {
  screens: Record<string, FakeScreen>;
  transitions: string[];
  toasts: string[];
  typed: string[];
  notes: string[];
  screen_of(paneId: string): FakeScreen;
  // The program draws `text` (rows apart by line feeds).
  show(paneId: string, text: string | string[]): void;
  // The user types a prompt into the pane and sends it with Enter.
  type_in(paneId: string): void;
  // The user presses keys that send no prompt: Enter on a menu's choice.
  press_keys(paneId: string): void;
}

// Puts fake terminals behind the engine's environment.
export function fake_terminals(): FakeTerminals {
  const screens: Record<string, FakeScreen> = {};
  const t: FakeTerminals = {
    screens,
    transitions: [],
    toasts: [],
    typed: [],
    notes: [],
    screen_of: (paneId) => (screens[paneId] ??= { rows: [], version: 0, outputAt: 0, inputAt: 0, promptAt: 0, startedAt: 0 }),
    show(paneId, text) {
      const s = t.screen_of(paneId);
      s.rows = typeof text === "string" ? text.split("\n") : text;
      s.version++;
      s.outputAt = Date.now();
    },
    type_in(paneId) {
      const s = t.screen_of(paneId);
      s.inputAt = s.promptAt = Date.now();
    },
    press_keys(paneId) {
      t.screen_of(paneId).inputAt = Date.now();
    },
  };
  Object.assign(status_env, {
    now: () => Date.now(),
    mono: () => Date.now(),
    pane_for_host: (id: number) => `p${id}`,
    rows: (id: string, n: number) => (screens[id]?.rows ?? []).slice(-(n + 1)),
    version: (id: string) => screens[id]?.version ?? -1,
    last_output_at: (id: string) => screens[id]?.outputAt ?? 0,
    output_pending: () => false,
    last_input_at: (id: string) => screens[id]?.inputAt ?? 0,
    last_prompt_at: (id: string) => screens[id]?.promptAt ?? 0,
    started_at: (id: string) => screens[id]?.startedAt ?? 0,
    type_into_pane: (id: string, text: string) => t.typed.push(`${id}:${text}`),
    toast: (text: string) => t.toasts.push(text),
    transition: (before: Pane, from: PaneStatus, to: PaneStatus, visible: boolean) =>
      t.transitions.push(`${before.id} ${from}→${to}${visible ? " seen" : ""}`),
    notify: (title: string, body: string, id: string) => t.notes.push(`${id} ${title}: ${body}`),
    refresh_window_title() {},
    refresh_taskbar() {},
  });
  return t;
}
