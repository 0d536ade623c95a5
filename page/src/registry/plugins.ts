// Where the page's other modules plug into start-up and settings changes.
// Each module hands over its functions with `plug` when it loads (every one
// loads with the page, app/modules.ts). An entry no module filled is a fault:
// calling it tells the user and the log, and throws rather than doing
// nothing, so a call never goes missing unseen.
import type { PaneExit, PaneMeta } from "../host/types";
import { log_page_error, report_fault } from "../state/faults";
import type { Space } from "../state/types";

export interface NewPaneOptions {
  spaceId?: string;
  cwd?: string;
  agentId?: string;
  where?: "tab" | "right" | "down";
  tabName?: string;
  targetPaneId?: string;
  profileId?: string;
  resume?: boolean;
  provider?: string;
  model?: string;
  installAgent?: string;
  typeText?: string;
}

export interface Plugins {
  // Spaces and panes: open (or reuse) the space of a folder; open a pane.
  open_space(path: string, name?: string): Space | undefined;
  new_pane(options: NewPaneOptions): string;
  // Layout: bring a pane into view (its space and tab) and focus it.
  reveal_pane(paneId: string): void;
  // Work area: the room the active tab's panes are drawn in, none while no
  // tab is shown.
  tab_area(): { width: number; height: number } | null;
  // Terminal manager: re-apply the terminal options, theme colours, WebGL
  // choice and sizes to every terminal.
  apply_terminal_settings(): void;
  // Terminal manager: start loading the emulator once the first frame is
  // committed; settle, once the settings are known, when the emulator and
  // the renderer they ask for are in.
  load_terminal_code(): void;
  prepare_terminals(): Promise<void>;
  // Terminal manager: route terminal keys, focus and right clicks to the page.
  connect_terminals(): void;
  // Terminal manager: focus a pane's terminal.
  focus_terminal(paneId: string): void;
  // Terminal manager: the cursor blinks only in a focused window.
  set_cursor_blink(focused: boolean): void;
  // Terminal manager: the last non-blank lines of a pane's screen, and a
  // number that changes whenever that screen does.
  last_screen_lines(paneId: string, n?: number): string[];
  screen_version(paneId: string): number;
  // Launcher: an install run in a pane ended; Enter in a pane whose process
  // ended (true when the launcher took it).
  install_finished(paneId: string, agentId: string, ok: boolean): void;
  enter_after_exit(paneId: string): boolean;
  // Status engine: settle visible finished panes.
  settle_visible_panes(): void;
  // Pushed pane events.
  on_pane_meta(meta: PaneMeta): void;
  on_pane_exit(exit: PaneExit): void;
  // Window frame: follow the window's focus changes; terminal panes: take
  // files dropped on the window. Each is installed once by boot_ui.
  install_focus_handler(): void;
  install_file_drop(): void;
  // Text copied from a terminal goes to the clipboard history.
  install_copy_hook(): void;
  offer_copied_text(text: string): void;
  start_status_tick(): void;
  start_spinner(): void;
  // Clipboard history and snippets: load the stores, start watching.
  load_clipboard(): void;
  load_snippets(): void;
  // First run: the onboarding module opens its dialog. Without that module
  // nothing opens, so nothing waits on a dialog that is never drawn.
  show_onboarding(): void;
  // Explorer-menu sync.
  sync_explorer_menu(force: boolean): Promise<void>;
  // One-time audio unlock on the first pointer or key press.
  install_audio_unlock(): void;
  // The one road by which an agent starts.
  launch_agent(spaceId: string, agentId: string, cwd: string, options?: LaunchOptions): void;
  // Session store: restore the saved layout; true when it was accepted.
  restore_session(doc: unknown): boolean;
  // Session store: watch layout changes and save the session.
  watch_layout_changes(): void;
  save_session(): Promise<void>;
  // Window title: follow the layout after each layout check.
  refresh_window_title(): void;
  // Terminal manager: end a pane's terminal and process; type text into a
  // pane; selection, copy and paste; clear; restart; raw input to the process.
  dispose_terminal(paneId: string): void;
  type_into_pane(paneId: string, text: string): void;
  has_selection(paneId: string): boolean;
  // True when there was a selection to copy.
  copy_selection(paneId: string): boolean;
  paste_into_pane(paneId: string): void;
  // Terminal manager: paste text as the emulator does (bracketed when the
  // program asked for it); write text to the screen only.
  paste_text(paneId: string, text: string): void;
  print_to_pane(paneId: string, text: string): void;
  clear_terminal(paneId: string): void;
  restart_pane(paneId: string): void;
  write_to_pane(paneId: string, text: string): void;
  // Terminal search for the find bar: the match now selected (from 1) and the
  // number of matches, 0 when nothing matches; an empty query clears.
  find_in_terminal(paneId: string, query: string, direction: "first" | "next" | "previous"): Promise<FindResult>;
  // Status engine: drop a pane's records; re-evaluate a pane at once.
  forget_pane_status(paneId: string): void;
  refresh_pane_status(paneId: string): void;
  jump_to_next_needing_input(): void;
  launch_agent_in_worktree(agentId: string, options?: LaunchOptions): void;
  // Install an agent in a new pane.
  install_agent(agentId: string): void;
  // The New session launcher, at a position or, without one, centred near
  // the top of the window.
  open_launcher(position?: { x: number; y: number }): void;
  // Code view: ask about the space's files with unsaved edits before they
  // are dropped, then run `then`; forget a removed space's view.
  confirm_unsaved_code(spaceId: string, then: () => void): void;
  // One question about every unsaved file of these spaces (Save all,
  // Discard all, Cancel); `then` runs once they are saved or discarded.
  confirm_unsaved_files(spaceIds: string[], then: () => void): void;
  forget_code_view(spaceId: string): void;
  // Settings: ask before clearing the clipboard history; check for updates.
  confirm_clear_clipboard(): void;
  check_for_updates_now(): void;
}

export interface FindResult {
  index: number;
  count: number;
}

export interface LaunchOptions {
  // The space of a worktree launch; the active space when absent.
  spaceId?: string;
  provider?: string;
  model?: string;
}

// Said once per entry; the log has every call's stack (up to its limit).
const said = new Set<string>();

function missing(name: string): () => never {
  return () => {
    const error = new Error(`No module provides ${name}`);
    if (said.has(name)) log_page_error("Page", error);
    else {
      said.add(name);
      report_fault("Part of the window didn't load", error);
    }
    throw error;
  };
}

const provided: Partial<Plugins> = {};

// Every entry by name (the compiler holds this to the interface), so that
// the page can tell at start which no module filled.
const NAMES: Record<keyof Plugins, 1> = {
  open_space: 1, new_pane: 1, reveal_pane: 1, tab_area: 1, apply_terminal_settings: 1, load_terminal_code: 1,
  prepare_terminals: 1, connect_terminals: 1, focus_terminal: 1, set_cursor_blink: 1, last_screen_lines: 1,
  screen_version: 1, install_finished: 1, enter_after_exit: 1, settle_visible_panes: 1, on_pane_meta: 1,
  on_pane_exit: 1, install_focus_handler: 1, install_file_drop: 1, install_copy_hook: 1, offer_copied_text: 1,
  start_status_tick: 1, start_spinner: 1, load_clipboard: 1, load_snippets: 1, show_onboarding: 1,
  sync_explorer_menu: 1, install_audio_unlock: 1, launch_agent: 1, restore_session: 1, watch_layout_changes: 1,
  save_session: 1, refresh_window_title: 1, dispose_terminal: 1, type_into_pane: 1, has_selection: 1,
  copy_selection: 1, paste_into_pane: 1, paste_text: 1, print_to_pane: 1, clear_terminal: 1, restart_pane: 1,
  write_to_pane: 1, find_in_terminal: 1, forget_pane_status: 1, refresh_pane_status: 1,
  jump_to_next_needing_input: 1, launch_agent_in_worktree: 1, install_agent: 1, open_launcher: 1,
  confirm_unsaved_code: 1, confirm_unsaved_files: 1, forget_code_view: 1, confirm_clear_clipboard: 1,
  check_for_updates_now: 1,
};

export function unplugged(): string[] {
  return Object.keys(NAMES).filter((name) => !Object.hasOwn(provided, name));
}

export const plugins: Plugins = new Proxy(provided, {
  get(target, name) {
    if (typeof name !== "string" || Object.hasOwn(target, name)) return Reflect.get(target, name);
    return missing(name);
  },
}) as Plugins;

export function plug(parts: Partial<Plugins>): void {
  Object.assign(provided, parts);
}
