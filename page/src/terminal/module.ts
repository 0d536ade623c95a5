// Terminal panes: plugs the pane terminals into start-up, the pane frame,
// the find bar and the keyboard.
import "@xterm/xterm/css/xterm.css";
import "./terminal.css";
import { plug, plugins, type FindResult } from "../registry/plugins";
import { plug_slots } from "../registry/slots";
import { terminal_key } from "../keys/shortcuts";
import { focus_pane, open_pane_menu } from "../layout/ops";
import { getState } from "../state/app_state";
import { flash_pane } from "../state/actions";
import { subscribed } from "../state/faults";
import { on_file_drop } from "../host/window_calls";
import { on_pane_meta, screen_wiped } from "../status/engine";
import { status_env } from "../status/env";
import { terminal_hooks, pane_for_host_id, when_host_id_known } from "./records";
import { apply_terminal_settings, set_cursor_blink } from "./settings";
import { prepare_terminals } from "./renderer";
import { dispose_terminal, focus_terminal, handle_pane_exit, restart_pane } from "./lifecycle";
import { print_to_terminal } from "./output";
import {
  copy_selection,
  has_selection,
  paste_dropped_paths,
  paste_from_clipboard,
  paste_into_pane,
  type_into_pane,
} from "./clipboard";
import { clear_find, find_in_terminal, on_find_results } from "./find";
import {
  clear_terminal,
  last_input_at,
  last_output_at,
  last_prompt_at,
  last_screen_lines,
  output_pending,
  read_status_rows,
  screen_version,
  started_at,
} from "./screen";
import { automation_hooks } from "./automation";
import { terminal_engine } from "./engine";
import { TerminalView } from "./TerminalView";

// The find bar asks for a search and waits for the count it produces.
function find(paneId: string, query: string, direction: "first" | "next" | "previous"): Promise<FindResult> {
  if (query === "") {
    clear_find(paneId);
    return Promise.resolve({ index: 0, count: 0 });
  }
  return new Promise((resolve) => {
    let done = false;
    const finish = (r: FindResult) => {
      if (done) return;
      done = true;
      off();
      resolve(r);
    };
    const off = on_find_results(paneId, (index, count) => finish({ index: count > 0 ? index + 1 : 0, count }));
    const found = find_in_terminal(paneId, query, direction === "previous");
    // No results event follows a search that changes nothing.
    setTimeout(() => finish({ index: found ? 1 : 0, count: found ? 1 : 0 }), 250);
  });
}

function connect_terminals(): void {
  terminal_hooks.key = (paneId, e) => !terminal_key(e, paneId);
  terminal_hooks.focus = (paneId) => focus_pane(paneId);
  terminal_hooks.context_menu = (paneId, e) => {
    if (getState().settings.rightClickPaste && !has_selection(paneId)) {
      void paste_from_clipboard(paneId);
      return;
    }
    focus_pane(paneId);
    open_pane_menu(paneId, e.clientX, e.clientY);
  };
}

// The launcher's hooks, through the registry.
terminal_hooks.install_finished = (paneId, agentId, ok) => plugins.install_finished(paneId, agentId, ok);
terminal_hooks.enter_after_exit = (paneId) => plugins.enter_after_exit(paneId);
terminal_hooks.screen_wiped = screen_wiped;

// What the status engine reads of the terminals.
Object.assign(status_env, {
  pane_for_host: pane_for_host_id,
  rows: read_status_rows,
  version: screen_version,
  last_output_at,
  output_pending,
  last_input_at,
  last_prompt_at,
  started_at,
  type_into_pane,
});

plug({
  apply_terminal_settings,
  connect_terminals,
  focus_terminal,
  set_cursor_blink,
  last_screen_lines,
  screen_version,
  on_pane_meta: (meta) => when_host_id_known(meta.id, () => on_pane_meta(meta)),
  load_terminal_code: () => void terminal_engine.load().catch(() => undefined),
  prepare_terminals,
  on_pane_exit: (exit) => when_host_id_known(exit.id, () => handle_pane_exit(exit.id, exit.code)),
  install_file_drop: () => subscribed("files dropped on the window", on_file_drop(paste_dropped_paths)),
  install_copy_hook: () => {
    terminal_hooks.copied = (text, paneId) => {
      flash_pane(paneId, "Copied");
      plugins.offer_copied_text(text);
    };
  },
  dispose_terminal,
  type_into_pane,
  write_to_pane: type_into_pane,
  has_selection,
  copy_selection,
  paste_into_pane: (paneId) => void paste_from_clipboard(paneId),
  paste_text: paste_into_pane,
  print_to_pane: print_to_terminal,
  clear_terminal,
  restart_pane,
  find_in_terminal: find,
});
plug_slots({ PaneBody: TerminalView });

if (navigator.webdriver) Object.assign(window, { __corvane_e2e_terminal: { ...automation_hooks(), plugins } });
