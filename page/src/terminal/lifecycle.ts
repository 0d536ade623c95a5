// A pane terminal's life: made, attached to and detached from its view, its
// process spawned, ended, restarted, and the terminal disposed.
import { Channel } from "../ipc";
import { error_text, host_api } from "../host/host_api";
import type { SpawnRequest } from "../host/types";
import { terminal_may_focus } from "../keys/focus";
import { getState } from "../state/app_state";
import { update_pane } from "../state/actions";
import { show_toast } from "../state/toasts";
import { AckBatcher, EarlyQueue } from "./flow";
import { watch_prompt_marks } from "./status_rows";
import { is_terminal_report, sends_prompt } from "./input_kind";
import { mend_selection_memory, skip_empty_selection_redraws } from "./selection_mend";
import { PaintNow } from "./paint";
import { reuse_empty_line_maps, sync_scrollbar_once_per_task } from "./scroll_sync";
import { draw_only_synced_rows } from "./sync_output";
import { terminal_engine } from "./engine";
import { type PaneTerminal, early_events, host_to_pane, key_trace, now, records, terminal_hooks } from "./records";
import { drop_webgl, fit_terminal, renderer_step } from "./renderer";
import { terminal_options } from "./settings";
import { register_file_links, web_link_activate } from "./links_attach";
import { after_output, new_run, on_output, output_gone, output_in_sight, pacer, run_end_after_output, tell_sight } from "./output";
import { copy_text, paste_into_pane } from "./clipboard";
import { pasted_text } from "./paste";

// The emulator with its add-ons (only once it is loaded).
function new_terminal() {
  const { Terminal, FitAddon, SearchAddon, Unicode11Addon, WebLinksAddon, ImageAddon } = terminal_engine.get()!;
  const term = new Terminal({
    ...terminal_options(),
    allowProposedApi: true,
    linkHandler: { activate: web_link_activate, allowNonHttpProtocols: false },
  });
  const fit = new FitAddon();
  const search = new SearchAddon();
  term.loadAddon(fit);
  term.loadAddon(search);
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = "11";
  term.loadAddon(new WebLinksAddon(web_link_activate));
  try {
    term.loadAddon(new ImageAddon({ sixelSupport: true, iipSupport: true }));
  } catch {
    // Pictures in the terminal are optional.
  }
  return { term, fit, search };
}

// Typing, selections, keys, focus and search results go to the page.
function listen_to_terminal(rec: PaneTerminal): void {
  const { term, paneId, search } = rec;
  term.onData((data) => on_input(rec, data, false));
  term.onBinary((data) => on_input(rec, data, true));
  term.onSelectionChange(() => {
    if (!term.hasSelection()) return;
    last_selection = term.getSelection();
    if (getState().settings.copyOnSelect) copy_text(rec, false);
  });
  term.attachCustomKeyEventHandler((e) => {
    if (e.type !== "keydown") return true;
    if (terminal_hooks.key(paneId, e)) {
      e.preventDefault();
      e.stopPropagation();
      return false;
    }
    return true;
  });
  term.textarea?.addEventListener("focus", () => {
    if (getState().focusedPaneId !== paneId) terminal_hooks.focus(paneId);
  });
  search.onDidChangeResults(({ resultIndex, resultCount }) => {
    for (const l of rec.findListeners) l(resultIndex, resultCount);
  });
}

// The engine's own pastes (a middle click pastes the primary selection,
// Shift+Insert the clipboard) take the same path as every other paste. The
// paste event always carries the clipboard, so the text is taken from the
// insertion that follows it, which holds what is really pasted, but with its
// line breaks dropped: where it is the clipboard's text or the last text
// selected in a pane without them, that text is pasted. A right click opens
// the page's menu.
function take_pastes_and_menu(host: HTMLElement, paneId: string): void {
  let clipboard_text = "";
  host.addEventListener(
    "paste",
    (e) => {
      e.stopImmediatePropagation();
      clipboard_text = e.clipboardData?.getData("text/plain") ?? "";
    },
    true,
  );
  host.addEventListener(
    "beforeinput",
    (e) => {
      if (e.inputType !== "insertFromPaste") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      const inserted = e.data ?? e.dataTransfer?.getData("text/plain") ?? "";
      const text = pasted_text(inserted, [clipboard_text, last_selection]);
      clipboard_text = "";
      if (text) paste_into_pane(paneId, text);
    },
    true,
  );
  host.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    terminal_hooks.context_menu(paneId, e);
  });
}

// Only once the emulator is loaded (attach_terminal waits for it).
function create_record(paneId: string): PaneTerminal {
  const { term, fit, search } = new_terminal();
  const host = document.createElement("div");
  host.className = "term-host";
  const rec: PaneTerminal = {
    paneId,
    term,
    fit,
    search,
    webgl: null,
    host,
    container: null,
    ptyId: null,
    spawning: false,
    ack: new AckBatcher(() => {}),
    run: null,
    cols: 0,
    rows: 0,
    resizeTimer: null,
    ro: null,
    lastOutputAt: 0,
    lastInputAt: 0,
    lastPromptAt: 0,
    typing: { typed: 0 },
    startedAt: 0,
    screenVersion: 0,
    exited: false,
    early: new EarlyQueue(),
    findListeners: new Set(),
    prompts: watch_prompt_marks(term),
    paint: new PaintNow(now, (id) => cancelAnimationFrame(id)),
  };
  term.open(host);
  mend_selection_memory(term);
  skip_empty_selection_redraws(term);
  sync_scrollbar_once_per_task(term);
  reuse_empty_line_maps(term);
  draw_only_synced_rows(term);
  register_file_links(rec);
  listen_to_terminal(rec);
  take_pastes_and_menu(host, paneId);
  records.set(paneId, rec);
  return rec;
}

// The last text selected in any pane: what a middle click pastes.
let last_selection = "";

const FOCUS_IN = "\x1b[I";
const FOCUS_OUT = "\x1b[O";

function on_input(rec: PaneTerminal, data: string, binary: boolean): void {
  // WebKit gives a field the focus twice when the window comes back (the
  // window turns active, then focused) with no blur between: a program that
  // asked for focus reports hears each change once.
  if (!binary && (data === FOCUS_IN || data === FOCUS_OUT)) {
    if (rec.focusReport === data) return;
    rec.focusReport = data;
  }
  key_trace?.("page-input");
  if (!binary && !is_terminal_report(data)) {
    rec.lastInputAt = now();
    if (sends_prompt(rec.typing, data)) rec.lastPromptAt = rec.lastInputAt;
    pacer.typedInto(rec);
  }
  if (rec.exited) {
    // Until the end is shown, Enter has nothing to answer yet.
    if (rec.run?.atEnd) return;
    if (!binary && data === "\r" && !terminal_hooks.enter_after_exit(rec.paneId)) restart_pane(rec.paneId);
    return;
  }
  if (rec.ptyId === null) {
    if (rec.spawning) rec.early.push({ data, binary });
    return;
  }
  if (binary) void host_api.writeBinary(rec.ptyId, data);
  else void host_api.write(rec.ptyId, data);
}

// --- Attach, spawn, exit ---

// Views waiting for the emulator's code, by pane.
const awaiting_engine = new Map<string, HTMLElement>();

export function attach_terminal(paneId: string, container: HTMLElement): void {
  if (!records.has(paneId) && !terminal_engine.get()) {
    awaiting_engine.set(paneId, container);
    void terminal_engine.load().then(
      () => {
        if (awaiting_engine.get(paneId) !== container) return;
        awaiting_engine.delete(paneId);
        attach_terminal(paneId, container);
      },
      (err: unknown) => show_toast(error_text("Couldn't load the terminal", err), "error"),
    );
    return;
  }
  const rec = records.get(paneId) ?? create_record(paneId);
  rec.container = container;
  container.appendChild(rec.host);
  output_in_sight(rec);
  renderer_step(rec);
  rec.ro?.disconnect();
  rec.ro = new ResizeObserver(() => requestAnimationFrame(() => fit_terminal(rec)));
  rec.ro.observe(container);
  // A new pane's process starts now, at the size its box has now, rather
  // than a frame later; the observer follows the layout from there.
  if (rec.ptyId === null && !rec.spawning && !rec.exited) {
    fit_terminal(rec);
    void spawn_pane(rec);
  }
  requestAnimationFrame(() => {
    if (rec.container !== container) return;
    fit_terminal(rec);
    rec.term.refresh(0, rec.term.rows - 1);
    // A terminal that arrives late must not take the keys from a dialog
    // opened meanwhile.
    if (getState().focusedPaneId === paneId && terminal_may_focus()) rec.term.focus();
  });
}

export function detach_terminal(paneId: string): void {
  awaiting_engine.delete(paneId);
  const rec = records.get(paneId);
  if (!rec) return;
  rec.ro?.disconnect();
  rec.ro = null;
  // Blurred while still in the page: a terminal removed with the focus would
  // stay drawn focused and keep its cursor blinking off screen.
  if (rec.host.contains(document.activeElement)) rec.term.blur();
  rec.host.remove();
  rec.container = null;
  tell_sight(rec);
}

function spawn_request(rec: PaneTerminal): SpawnRequest | null {
  const pane = getState().panes[rec.paneId];
  if (!pane) return null;
  const req: SpawnRequest = {
    profileId: pane.profileId,
    cwd: pane.cwd,
    resume: pane.resume ?? false,
    cols: rec.term.cols,
    rows: rec.term.rows,
  };
  if (pane.launchedAgent) {
    if (pane.agentId) req.agentId = pane.agentId;
    if (pane.provider) req.provider = pane.provider;
    if (pane.model) req.model = pane.model;
    if (req.resume && pane.sessionId) req.sessionId = pane.sessionId;
  }
  if (pane.installAgent) req.install = pane.installAgent;
  return req;
}

async function spawn_pane(rec: PaneTerminal): Promise<void> {
  const req = spawn_request(rec);
  if (!req) return;
  rec.spawning = true;
  rec.exited = false;
  rec.startedAt = now();
  rec.typing.typed = 0;
  const run = new_run(rec);
  const ack = rec.ack;
  const channel = new Channel<Uint8Array>((message) => {
    if (rec.run === run) on_output(rec, run, ack, message);
  });
  channel.onclose = () => {
    run.ended = true;
    run_end_after_output(rec, run);
  };
  try {
    const id = await host_api.spawn(req, channel);
    if (records.get(rec.paneId) !== rec || rec.run !== run) {
      void host_api.kill(id);
      return;
    }
    rec.ptyId = id;
    run.hostId = id;
    if (run.unacked > 0) void host_api.ack(id, run.unacked);
    run.unacked = 0;
    tell_sight(rec);
    for (const item of rec.early.drain()) {
      if (item.binary) void host_api.writeBinary(id, item.data);
      else void host_api.write(id, item.data);
    }
    host_to_pane.set(id, rec.paneId);
    // A new conversation drops the id of the old one; the host reports the new id.
    update_pane(rec.paneId, req.resume ? { ptyId: id, exited: undefined, resume: false } : { ptyId: id, exited: undefined, resume: false, sessionId: undefined });
    if (rec.term.cols !== req.cols || rec.term.rows !== req.rows) void host_api.resize(id, rec.term.cols, rec.term.rows);
    early_events.release(id);
  } catch (err) {
    rec.exited = true;
    rec.term.write(`\r\nFailed to start: \x1b[31m${String(err)}\x1b[0m\r\n\x1b[2mPress Enter to retry.\x1b[0m\r\n`);
    update_pane(rec.paneId, { exited: -1 });
  } finally {
    rec.spawning = false;
  }
}

export function handle_pane_exit(hostId: number, code: number | null): void {
  const paneId = host_to_pane.get(hostId);
  if (paneId === undefined) return;
  host_to_pane.delete(hostId);
  const rec = records.get(paneId);
  const ended = () => {
    const pane = getState().panes[paneId];
    if (pane?.installAgent) {
      update_pane(paneId, { ptyId: undefined, exited: code ?? 0, state: "none" });
      terminal_hooks.install_finished(paneId, pane.installAgent, code === 0);
      return;
    }
    const with_code = code === null ? "" : ` with code ${code}`;
    rec?.term.write(`\r\n\x1b[2m[process exited${with_code}. Press Enter to restart.]\x1b[0m\r\n`);
    update_pane(paneId, { ptyId: undefined, exited: code ?? 0, state: "idle" });
  };
  if (!rec) return ended();
  rec.ack.flush();
  rec.ptyId = null;
  rec.exited = true;
  after_output(rec, ended);
}

function forget_process(rec: PaneTerminal): void {
  if (rec.ptyId !== null) {
    void host_api.kill(rec.ptyId);
    host_to_pane.delete(rec.ptyId);
  }
  rec.ptyId = null;
  rec.run = null;
  rec.ack.cancel();
}

export function restart_pane(paneId: string): void {
  const rec = records.get(paneId);
  if (!rec || rec.spawning) return;
  forget_process(rec);
  rec.exited = false;
  rec.spawning = true;
  rec.early.clear();
  // Output of the old process already handed to the emulator is parsed
  // first; the reset then wipes it before the new process starts.
  rec.term.write("", () => {
    if (records.get(paneId) !== rec) return;
    rec.term.reset();
    rec.prompts.forget();
    rec.screenVersion++;
    terminal_hooks.screen_wiped(paneId, true);
    void spawn_pane(rec);
  });
}

export function dispose_terminal(paneId: string): void {
  const rec = records.get(paneId);
  if (!rec) return;
  forget_process(rec);
  output_gone(rec);
  detach_terminal(paneId);
  drop_webgl(rec);
  if (rec.resizeTimer !== null) clearTimeout(rec.resizeTimer);
  records.delete(paneId);
  rec.term.dispose();
}

export function focus_terminal(paneId: string): void {
  if (terminal_may_focus()) records.get(paneId)?.term.focus();
}
