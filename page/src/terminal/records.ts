// The pane terminals: one xterm.js terminal per pane, kept beside the
// application store so that it survives re-rendering. A terminal is opened
// once into its own host element, which is moved between pane views.
import type { Terminal } from "@xterm/xterm";
import type { FitAddon } from "@xterm/addon-fit";
import type { SearchAddon } from "@xterm/addon-search";
import type { WebglAddon } from "@xterm/addon-webgl";
import type { AckBatcher, EarlyQueue } from "./flow";
import type { PromptMarks } from "./status_rows";
import type { PromptTrack } from "./input_kind";
import { EarlyEvents } from "./early_events";
import type { PaintNow } from "./paint";

export interface PaneTerminal {
  paneId: string;
  term: Terminal;
  // The last focus report sent to the program (ESC [ I or ESC [ O).
  focusReport?: string;
  fit: FitAddon;
  search: SearchAddon;
  webgl: WebglAddon | null;
  host: HTMLElement;
  container: HTMLElement | null;
  ptyId: number | null;
  spawning: boolean;
  ack: AckBatcher;
  run: PaneRun | null;
  cols: number;
  rows: number;
  resizeTimer: ReturnType<typeof setTimeout> | null;
  ro: ResizeObserver | null;
  lastOutputAt: number;
  // The user's last input (the emulator's own answers left out) and the
  // last prompt sent (Enter on typed text).
  lastInputAt: number;
  lastPromptAt: number;
  typing: PromptTrack;
  startedAt: number;
  screenVersion: number;
  exited: boolean;
  early: EarlyQueue;
  findListeners: Set<(index: number, count: number) => void>;
  prompts: PromptMarks;
  paint: PaintNow;
}

// One started process of a pane. Its output reaches the terminal only while
// it is the pane's current run, and its acknowledgements go to its own host id.
export interface PaneRun {
  hostId: number | null;
  // Parsed before the host id was known; acknowledged once it is.
  unacked: number;
  // Output not yet handed to the emulator, and how much the emulator holds
  // unparsed: a restart drops the first and waits only for the second.
  queue: Uint8Array[];
  inEmulator: number;
  writes: number;
  // The host's end of the output channel has closed: nothing more comes.
  ended: boolean;
  // What the process's end does, held until its last output is in the emulator.
  atEnd: (() => void) | null;
  // Whether the host was last told the pane is in sight (its default).
  inSight: boolean;
  // Output waiting holds a question to the terminal (terminal_question).
  asks: boolean;
}

// Hooks the application installs at start-up; each has a harmless default.
export const terminal_hooks = {
  key: (_paneId: string, _e: KeyboardEvent): boolean => false,
  focus: (_paneId: string): void => {},
  context_menu: (_paneId: string, _e: MouseEvent): void => {},
  copied: (_text: string, _paneId: string): void => {},
  install_finished: (_paneId: string, _agentId: string, _ok: boolean): void => {},
  enter_after_exit: (_paneId: string): boolean => false,
  screen_wiped: (_paneId: string, _restarted: boolean): void => {},
};

export const records = new Map<string, PaneTerminal>();
export const host_to_pane = new Map<number, string>();
export const early_events = new EarlyEvents(() => performance.now());

export const now = () => performance.now();

// Marks of a keystroke's way through the page, taken only while the key to
// pixels benchmark asks for them.
export let key_trace: ((hop: string) => void) | null = null;

export function set_key_trace(trace: ((hop: string) => void) | null): void {
  key_trace = trace;
}

export const pane_for_host_id = (hostId: number) => host_to_pane.get(hostId);

// Runs a host event for a process now, or once its spawn answer has arrived.
export function when_host_id_known(hostId: number, run: () => void): void {
  if (host_to_pane.has(hostId)) run();
  else early_events.hold(hostId, run);
}
