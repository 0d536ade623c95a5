// The terminal manager: one xterm.js terminal per pane, kept beside the
// application store so that it survives re-rendering. A terminal is opened
// once into its own host element, which is moved between pane views.
import type { Terminal, ITerminalOptions, ILink, ITheme } from "@xterm/xterm";
import type { FitAddon } from "@xterm/addon-fit";
import type { SearchAddon } from "@xterm/addon-search";
import type { WebglAddon } from "@xterm/addon-webgl";
import { Channel } from "../ipc";
import { error_text, host_api } from "../host/host_api";
import { software_rendering } from "../host/rendering";
import type { SpawnRequest } from "../host/types";
import { terminal_may_focus } from "../keys/focus";
import { getState } from "../state/app_state";
import { shell_profile, update_pane } from "../state/actions";
import { DEFAULT_FONT_SIZE } from "../state/settings";
import { update_settings } from "../settings/update";
import { show_toast } from "../state/toasts";
import { apply_theme_vars, theme_by_id } from "../themes/themes";
import { open_url } from "./opener";
import { AckBatcher, EarlyQueue, FeedPacer, TYPING_STRETCH_MS, WriteJoiner } from "./flow";
import { find_file_links, is_openable_url, resolve_link_posix } from "./links";
import { path_kind, quote_path_linux } from "./paths";
import { safe_paste_text } from "./paste";
import { type PromptMarks, status_rows, watch_prompt_marks } from "./status_rows";
import { EarlyEvents } from "./early_events";
import { mend_selection_memory, skip_empty_selection_redraws } from "./selection_mend";
import { PaintNow } from "./paint";
import { terminal_engine, webgl_renderer } from "./engine";

export interface PaneTerminal {
  paneId: string;
  term: Terminal;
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
  lastInputAt: number;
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
}

// Unparsed output the emulator holds at most per pane, in bytes and in
// writes; the rest of what the host has in flight (up to 4 MiB) waits in the
// run's queue, where a restart can drop it. Refilling is synchronous, so the
// emulator never runs dry.
const EMULATOR_AHEAD_BYTES = 64 * 1024;
const EMULATOR_AHEAD_WRITES = 2;
const joiner = new WriteJoiner();

function new_run(rec: PaneTerminal): PaneRun {
  const run: PaneRun = { hostId: null, unacked: 0, queue: [], inEmulator: 0, writes: 0, ended: false, atEnd: null };
  rec.run = run;
  rec.ack.cancel();
  rec.ack = new AckBatcher((bytes) => {
    if (run.hostId !== null) void host_api.ack(run.hostId, bytes);
    else run.unacked += bytes;
  });
  return run;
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

const records = new Map<string, PaneTerminal>();
const host_to_pane = new Map<number, string>();
const early_events = new EarlyEvents(() => performance.now());
// WebGL holders, least recently used first.
let webgl_recency: PaneTerminal[] = [];
const WEBGL_DETACHED_LIMIT = 3;
const RESIZE_DELAY_MS = 60;
const FIND_DECORATIONS = {
  matchBackground: "#5e9eff40",
  matchBorder: "#5e9eff80",
  matchOverviewRuler: "#5e9eff",
  activeMatchBackground: "#f5a52499",
  activeMatchBorder: "#f5a524",
  activeMatchColorOverviewRuler: "#f5a524",
};

const now = () => performance.now();
const pacer = new FeedPacer(now, TYPING_STRETCH_MS);

function terminal_options(): ITerminalOptions {
  const s = getState().settings;
  return {
    fontFamily: s.fontFamily,
    fontSize: s.fontSize,
    lineHeight: s.lineHeight,
    letterSpacing: s.letterSpacing,
    fontWeight: "400",
    fontWeightBold: "600",
    cursorStyle: s.cursorStyle,
    cursorInactiveStyle: "outline",
    cursorBlink: s.cursorBlink && getState().windowFocused,
    scrollback: s.scrollback,
    theme: term_theme(s.theme),
    drawBoldTextInBrightColors: false,
    minimumContrastRatio: 1,
    customGlyphs: true,
    rescaleOverlappingGlyphs: true,
    smoothScrollDuration: 0,
    scrollSensitivity: 1,
    fastScrollSensitivity: 5,
    rightClickSelectsWord: false,
  };
}

// The theme's colours, with the scrollbar drawn in its foreground.
function term_theme(id: string): ITheme {
  const t = theme_by_id(id).term;
  const fg = t.foreground.slice(0, 7);
  return {
    ...t,
    scrollbarSliderBackground: `${fg}33`,
    scrollbarSliderHoverBackground: `${fg}55`,
    scrollbarSliderActiveBackground: `${fg}77`,
  };
}

function web_link_activate(e: MouseEvent, uri: string): void {
  if (!e.ctrlKey || !is_openable_url(uri)) return;
  void open_url(uri).catch(() => undefined);
}

// Only once the emulator is loaded (attach_terminal waits for it).
function create_record(paneId: string): PaneTerminal {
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
  register_file_links(rec);
  term.onData((data) => on_input(rec, data, false));
  term.onBinary((data) => on_input(rec, data, true));
  term.onSelectionChange(() => {
    if (getState().settings.copyOnSelect && term.hasSelection()) copy_text(rec, false);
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
  // The engine's own pastes (a middle click pastes the primary selection,
  // Shift+Insert the clipboard) take the same path as every other paste. The
  // paste event always carries the clipboard, so the text is taken from the
  // insertion that follows it, which holds what is really pasted.
  host.addEventListener("paste", (e) => e.stopImmediatePropagation(), true);
  host.addEventListener(
    "beforeinput",
    (e) => {
      if (e.inputType !== "insertFromPaste") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      const text = e.data ?? e.dataTransfer?.getData("text/plain") ?? "";
      if (text) paste_into_pane(paneId, text);
    },
    true,
  );
  host.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    terminal_hooks.context_menu(paneId, e);
  });
  search.onDidChangeResults(({ resultIndex, resultCount }) => {
    for (const l of rec.findListeners) l(resultIndex, resultCount);
  });
  records.set(paneId, rec);
  return rec;
}

function register_file_links(rec: PaneTerminal): void {
  rec.term.registerLinkProvider({
    provideLinks(y, callback) {
      const line = rec.term.buffer.active.getLine(y - 1)?.translateToString(true) ?? "";
      const links: ILink[] = find_file_links(line).map((m) => ({
        range: { start: { x: m.start + 1, y }, end: { x: m.start + m.text.length, y } },
        text: m.text,
        decorations: { pointerCursor: true, underline: true },
        activate: (e: MouseEvent) => {
          if (e.ctrlKey) void open_file_link(rec.paneId, m.path, m.line, m.col);
        },
      }));
      callback(links.length ? links : undefined);
    },
  });
}

async function open_file_link(paneId: string, path: string, line?: number, col?: number): Promise<void> {
  const pane = getState().panes[paneId];
  const file = resolve_link_posix(path, pane?.cwd ?? "/");
  let exists = false;
  try {
    exists = await host_api.pathExists(file);
  } catch {
    exists = false;
  }
  if (!exists) {
    show_toast(`File not found — ${file}`, "error");
    return;
  }
  const s = getState();
  const editor = s.settings.editor || s.profiles.editor || "";
  try {
    await host_api.openInEditor(editor, file, line ?? null, col ?? null);
  } catch (err) {
    show_toast(error_text("Couldn't open the editor", err), "error");
  }
}

// Marks of a keystroke's way through the page, taken only while the key to
// pixels benchmark asks for them.
let key_trace: ((hop: string) => void) | null = null;

function on_input(rec: PaneTerminal, data: string, binary: boolean): void {
  key_trace?.("page-input");
  if (!binary) {
    rec.lastInputAt = now();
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

// --- WebGL budget ---

function drop_webgl(rec: PaneTerminal): void {
  if (rec.webgl) {
    try {
      rec.webgl.dispose();
    } catch {
      // Already gone with its context.
    }
  }
  rec.webgl = null;
  webgl_recency = webgl_recency.filter((r) => r !== rec);
}

// Puts the terminal on WebGL; false when no context can be made, or while
// the renderer's code is still loading (the step runs again once it is in).
// A lost context falls back to the DOM renderer and tries again a second
// later.
function load_webgl(rec: PaneTerminal): boolean {
  if (rec.webgl) return true;
  const renderer = webgl_renderer.get();
  if (!renderer) {
    void webgl_renderer.load().then(
      () => {
        if (rec.container && records.get(rec.paneId) === rec) renderer_step(rec);
      },
      () => undefined,
    );
    return false;
  }
  try {
    const gl = new renderer.WebglAddon();
    gl.onContextLoss(() => {
      drop_webgl(rec);
      setTimeout(() => {
        if (rec.container && records.get(rec.paneId) === rec) renderer_step(rec);
      }, 1000);
    });
    rec.term.loadAddon(gl);
    rec.webgl = gl;
    return true;
  } catch {
    rec.webgl = null;
    return false;
  }
}

function renderer_step(rec: PaneTerminal): void {
  // WebGL drawn by a software rasterizer costs far more than the DOM
  // renderer: every cursor blink redraws the whole terminal on the CPU.
  if (!getState().settings.webgl || software_rendering()) return;
  webgl_recency = webgl_recency.filter((r) => r !== rec);
  if (!load_webgl(rec)) return;
  webgl_recency.push(rec);
  while (webgl_recency.filter((r) => !r.container).length > WEBGL_DETACHED_LIMIT) {
    const oldest = webgl_recency.find((r) => !r.container);
    if (!oldest) break;
    drop_webgl(oldest);
  }
}

// --- Size ---

function fit_terminal(rec: PaneTerminal): void {
  const c = rec.container;
  if (!c || c.clientWidth < 20 || c.clientHeight < 20) return;
  const proposed = rec.fit.proposeDimensions();
  if (!proposed || !Number.isFinite(proposed.cols) || !Number.isFinite(proposed.rows)) return;
  const cols = Math.max(10, proposed.cols);
  const rows = Math.max(2, proposed.rows);
  if (cols === rec.term.cols && rows === rec.term.rows && cols === rec.cols && rows === rec.rows) return;
  rec.term.resize(cols, rows);
  rec.screenVersion++;
  rec.cols = cols;
  rec.rows = rows;
  if (rec.resizeTimer !== null) clearTimeout(rec.resizeTimer);
  rec.resizeTimer = setTimeout(() => {
    rec.resizeTimer = null;
    if (rec.ptyId !== null) void host_api.resize(rec.ptyId, rec.cols, rec.rows);
  }, RESIZE_DELAY_MS);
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

let bytes_received = 0;

function on_output(rec: PaneTerminal, run: PaneRun, ack: AckBatcher, bytes: Uint8Array): void {
  if (key_trace && bytes.length <= 64) key_trace("page-output");
  rec.lastOutputAt = now();
  bytes_received += bytes.length;
  run.queue.push(bytes);
  feed_emulator(rec, run, ack);
}

function feed_emulator(rec: PaneTerminal, run: PaneRun, ack: AckBatcher): void {
  if (rec.run !== run) return;
  if (run.queue.length === 0) {
    run_end_after_output(rec, run);
    return;
  }
  pacer.feed(rec, () => hand_over(rec, run, ack));
}

function hand_over(rec: PaneTerminal, run: PaneRun, ack: AckBatcher): void {
  while (
    run.inEmulator < EMULATOR_AHEAD_BYTES &&
    run.writes < EMULATOR_AHEAD_WRITES &&
    run.queue.length > 0 &&
    rec.run === run
  ) {
    const { bytes, joined } = joiner.take(run.queue);
    const size = bytes.length;
    run.inEmulator += size;
    run.writes++;
    rec.term.write(bytes, () => {
      // Parsed: the emulator keeps no reference to the bytes.
      if (joined) joiner.release(joined);
      run.inEmulator -= size;
      run.writes--;
      if (rec.run !== run) return;
      rec.screenVersion++;
      rec.paint.parsed(rec.term, size, rec.lastInputAt);
      ack.parsed(size);
      feed_emulator(rec, run, ack);
    });
  }
  run_end_after_output(rec, run);
}

// The exit event and the output travel apart: the end of a process is shown
// once the last of its output has gone to the emulator, whose writes keep
// their order, so nothing it printed lands after the exit notice.
function after_output(rec: PaneTerminal, fn: () => void): void {
  const run = rec.run;
  if (!run || (run.ended && run.queue.length === 0)) fn();
  else run.atEnd = fn;
}

function run_end_after_output(rec: PaneTerminal, run: PaneRun): void {
  if (!run.ended || run.queue.length > 0 || !run.atEnd) return;
  const fn = run.atEnd;
  run.atEnd = null;
  if (rec.run === run) fn();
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
  detach_terminal(paneId);
  drop_webgl(rec);
  if (rec.resizeTimer !== null) clearTimeout(rec.resizeTimer);
  records.delete(paneId);
  rec.term.dispose();
}

export function focus_terminal(paneId: string): void {
  if (terminal_may_focus()) records.get(paneId)?.term.focus();
}

// --- Typing, clipboard, paths ---

// Text the user sends through Corvane (the composer, a snippet) is input
// like keys typed.
export function type_into_pane(paneId: string, text: string): void {
  const rec = records.get(paneId);
  if (rec?.ptyId == null) return;
  rec.lastInputAt = now();
  void host_api.write(rec.ptyId, text);
}

// Every paste reaches the terminal through here.
export function paste_into_pane(paneId: string, text: string): void {
  records.get(paneId)?.term.paste(safe_paste_text(text));
}

export function print_to_terminal(paneId: string, text: string): void {
  records.get(paneId)?.term.write(text);
}

function clean_selection(text: string): string {
  return text
    .split("\n")
    .map((l) => l.replace(/[ \t]+$/, ""))
    .join("\n")
    .replace(/\n+$/, "");
}

function copy_text(rec: PaneTerminal, clear: boolean): boolean {
  if (!rec.term.hasSelection()) return false;
  const text = clean_selection(rec.term.getSelection());
  void host_api.clipboardWrite(text).catch(() => undefined);
  terminal_hooks.copied(text, rec.paneId);
  if (clear) rec.term.clearSelection();
  return true;
}

export function copy_selection(paneId: string): boolean {
  const rec = records.get(paneId);
  return rec ? copy_text(rec, true) : false;
}

export function has_selection(paneId: string): boolean {
  return records.get(paneId)?.term.hasSelection() ?? false;
}

export async function paste_from_clipboard(paneId: string): Promise<void> {
  try {
    const content = await host_api.clipboardRead();
    if (content.text) {
      paste_into_pane(paneId, content.text);
    } else if (content.imagePath) {
      paste_into_pane(paneId, `${quote_path_for_pane(paneId, content.imagePath)} `);
      show_toast("Screenshot pasted — Saved as a PNG and inserted as a file path.", "success");
    }
  } catch (err) {
    show_toast(error_text("Couldn't paste", err), "error");
  }
}

export function quote_path_for_pane(paneId: string, path: string): string {
  const s = getState();
  const pane = s.panes[paneId];
  const profile = pane ? shell_profile(s, pane) : undefined;
  return quote_path_linux(path_kind(profile?.kind, Boolean(pane?.agentId)), path);
}

// Dropped files: their quoted paths and a blank, into the focused pane.
export function paste_dropped_paths(paths: string[]): void {
  const paneId = getState().focusedPaneId;
  if (!paneId || paths.length === 0) return;
  paste_into_pane(paneId, `${paths.map((p) => quote_path_for_pane(paneId, p)).join(" ")} `);
}

export function clear_terminal(paneId: string): void {
  const rec = records.get(paneId);
  if (!rec) return;
  rec.term.clear();
  rec.prompts.forget();
  rec.screenVersion++;
  terminal_hooks.screen_wiped(paneId, false);
}

// --- Find ---

export function find_in_terminal(paneId: string, text: string, backwards: boolean): boolean {
  const rec = records.get(paneId);
  if (!rec) return false;
  const opts = { caseSensitive: false, decorations: FIND_DECORATIONS };
  return backwards ? rec.search.findPrevious(text, opts) : rec.search.findNext(text, opts);
}

export function clear_find(paneId: string): void {
  records.get(paneId)?.search.clearDecorations();
}

export function on_find_results(paneId: string, cb: (index: number, count: number) => void): () => void {
  const rec = records.get(paneId);
  if (!rec) return () => {};
  rec.findListeners.add(cb);
  return () => rec.findListeners.delete(cb);
}

// --- Screen text ---

export function read_screen_lines(paneId: string, n = 24): string[] {
  const rec = records.get(paneId);
  if (!rec) return [];
  const buf = rec.term.buffer.active;
  const last = buf.baseY + rec.term.rows - 1;
  const end = Math.min(last, buf.baseY + buf.cursorY + 8);
  const start = Math.max(0, end - n);
  const out: string[] = [];
  for (let y = start; y <= end; y++) out.push((buf.getLine(y)?.translateToString(true) ?? "").replace(/\s+$/, ""));
  return out;
}

export function read_status_rows(paneId: string, n: number): string[] {
  const rec = records.get(paneId);
  return rec ? status_rows(rec.term, n, rec.prompts.line()) : [];
}

export function last_screen_lines(paneId: string, n = 14): string[] {
  const lines = read_screen_lines(paneId, n + 12).map((l) => l.replace(/\s+$/, ""));
  while (lines.length && lines[lines.length - 1] === "") lines.pop();
  while (lines.length && lines[0] === "") lines.shift();
  return lines.slice(-n);
}

export const screen_version = (paneId: string) => records.get(paneId)?.screenVersion ?? -1;
export const last_output_at = (paneId: string) => records.get(paneId)?.lastOutputAt ?? 0;
export const last_input_at = (paneId: string) => records.get(paneId)?.lastInputAt ?? 0;
export const started_at = (paneId: string) => records.get(paneId)?.startedAt ?? 0;
export const pane_for_host_id = (hostId: number) => host_to_pane.get(hostId);

// Runs a host event for a process now, or once its spawn answer has arrived.
export function when_host_id_known(hostId: number, run: () => void): void {
  if (host_to_pane.has(hostId)) run();
  else early_events.hold(hostId, run);
}

// --- Settings ---

// Start-up: the emulator, and the WebGL renderer where terminals will use it,
// are in before the first terminal is made, so that none is first drawn by
// the other renderer.
export async function prepare_terminals(): Promise<void> {
  await terminal_engine.load();
  if (getState().settings.webgl && !software_rendering()) await webgl_renderer.load().catch(() => undefined);
}

export function apply_terminal_settings(): void {
  const opts = terminal_options();
  const theme = theme_by_id(getState().settings.theme);
  apply_theme_vars(theme);
  const webgl = getState().settings.webgl;
  for (const rec of records.values()) {
    rec.term.options = opts;
    if (!webgl) drop_webgl(rec);
    else if (rec.container) renderer_step(rec);
    if (rec.container) requestAnimationFrame(() => fit_terminal(rec));
  }
}

export function set_cursor_blink(focused: boolean): void {
  const blink = getState().settings.cursorBlink && focused;
  for (const rec of records.values()) if (rec.term.options.cursorBlink !== blink) rec.term.options.cursorBlink = blink;
}

export function change_font_size(delta: number): void {
  const current = getState().settings.fontSize;
  const next = delta === 0 ? DEFAULT_FONT_SIZE : Math.min(32, Math.max(8, current + delta));
  update_settings({ fontSize: next });
}

// For tests: the number of terminals holding a WebGL renderer.
export function webgl_holders(): string[] {
  return webgl_recency.map((r) => r.paneId);
}

// --- Automation ---

// Checks for the end-to-end suite, offered only to a driven page.
export function automation_hooks() {
  // A driven page may put any pane on WebGL at once.
  void webgl_renderer.load().catch(() => undefined);
  return {
    ptyId: (paneId: string) => records.get(paneId)?.ptyId ?? null,
    screen: (paneId: string) => read_screen_lines(paneId, records.get(paneId)?.term.rows ?? 24),
    status_rows: (paneId: string) => read_status_rows(paneId, 40),
    size: (paneId: string) => {
      const t = records.get(paneId)?.term;
      return t ? { cols: t.cols, rows: t.rows } : null;
    },
    background: (paneId: string) => records.get(paneId)?.term.options.theme?.background ?? null,
    select_all: (paneId: string) => records.get(paneId)?.term.selectAll(),
    webgl_holders,
    bytes_received: () => bytes_received,
    // Key to echo on screen: to the parse, or to the frame that paints it.
    echo_latency: (paneId: string, ch: string, painted = false) => time_to_output(paneId, ch, ch, 0, painted),
    // Sends input to the pane's process; ms until a line at or just above the
    // cursor shows marker.
    run_until: (paneId: string, input: string, marker: string) => time_to_output(paneId, input, marker, 3, false),
    // A terminal cell's size and the place of the first one in the page.
    cell_rect: (paneId: string) => {
      const rec = records.get(paneId);
      const el = rec?.host.querySelector(".xterm-screen");
      if (!rec || !el) return null;
      const r = el.getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width / rec.term.cols, height: r.height / rec.term.rows };
    },
    // Counts the frames each terminal renders from now on.
    count_renders: () => {
      for (const sub of render_counting) sub.dispose();
      render_counting.length = 0;
      for (const k of Object.keys(render_counts)) delete render_counts[k];
      for (const rec of records.values()) {
        render_counts[rec.paneId] = 0;
        render_counting.push(rec.term.onRender(() => render_counts[rec.paneId]++));
      }
    },
    render_counts: () => ({ ...render_counts }),
    // Marks every hop of a keystroke in the pane (keydown, input, output
    // received, parsed, rendered, next frame) as microseconds since the
    // epoch, until taken.
    trace_keys: (paneId: string) => {
      const rec = records.get(paneId);
      if (!rec) return false;
      const marks: [string, number][] = [];
      const mark = (hop: string) => marks.push([hop, Math.round((performance.timeOrigin + performance.now()) * 1000)]);
      key_trace = mark;
      const keydown = () => mark("page-keydown");
      window.addEventListener("keydown", keydown, true);
      const subs = [
        rec.term.onWriteParsed(() => mark("parsed")),
        rec.term.onRender(() => {
          mark("rendered");
          requestAnimationFrame(() => mark("next-frame"));
        }),
      ];
      (window as { __corvane_key_marks?: () => [string, number][] }).__corvane_key_marks = () => marks.splice(0);
      (window as { __corvane_key_trace_off?: () => void }).__corvane_key_trace_off = () => {
        key_trace = null;
        window.removeEventListener("keydown", keydown, true);
        for (const s of subs) s.dispose();
      };
      return true;
    },
    // Puts the pane on the WebGL renderer even where it is drawn in software,
    // so that a measurement compares WebGL with WebGL; false when it cannot.
    force_webgl: (paneId: string, on: boolean) => {
      const rec = records.get(paneId);
      if (!rec) return false;
      if (!on) {
        drop_webgl(rec);
        return true;
      }
      if (rec.webgl) return true;
      if (!load_webgl(rec)) return false;
      webgl_recency.push(rec);
      return true;
    },
    // The baseline of echo_latency timed to the painted frame: the character written straight in.
    echo_direct: (paneId: string, ch: string) =>
      new Promise<number>((resolve) => {
        const rec = records.get(paneId);
        if (!rec) return resolve(-1);
        const start = performance.now();
        rec.term.write(ch, () => requestAnimationFrame(() => resolve(performance.now() - start)));
      }),
    // The same bytes the benchmark's file holds, written into the pane's own
    // terminal (same add-ons, renderer and size, visible) with no host: the
    // baseline of the throughput figure. Lines as the file's, with the CR the
    // terminal driver adds.
    write_plain: (paneId: string, total: number, colour = false) =>
      new Promise<number>((resolve) => {
        const rec = records.get(paneId);
        if (!rec) return resolve(-1);
        const term = rec.term;
        const text = colour ? bench_colour_lines(65536) : bench_plain_lines(65536);
        const chunk = new TextEncoder().encode(text.replaceAll("\n", "\r\n"));
        const start = performance.now();
        let sent = 0;
        let inflight = 0;
        const pump = () => {
          // About 1 MiB in flight, as the host keeps it.
          while (sent < total && inflight < 16) {
            sent += chunk.length;
            inflight++;
            term.write(chunk, () => {
              inflight--;
              if (sent >= total && inflight === 0) resolve(performance.now() - start);
              else pump();
            });
          }
        };
        pump();
      }),
  };
}

const render_counts: Record<string, number> = {};
const render_counting: { dispose(): void }[] = [];

// Sends input to the pane's process; ms until text shows on the cursor's line
// or one of the `above` lines over it, looked for as each batch of output is
// parsed, or until the frame that paints it.
function time_to_output(paneId: string, input: string, text: string, above: number, painted: boolean): Promise<number> {
  return new Promise<number>((resolve) => {
    const rec = records.get(paneId);
    if (!rec || rec.ptyId === null) return resolve(-1);
    const start = performance.now();
    const sub = rec.term.onWriteParsed(() => {
      const buf = rec.term.buffer.active;
      const cursor = buf.baseY + buf.cursorY;
      for (let y = cursor; y >= Math.max(0, cursor - above); y--) {
        if (buf.getLine(y)?.translateToString(true).includes(text)) {
          sub.dispose();
          if (painted) requestAnimationFrame(() => resolve(performance.now() - start));
          else resolve(performance.now() - start);
          return;
        }
      }
    });
    void host_api.write(rec.ptyId, input);
  });
}

// The benchmark's text: plain lines, and lines dense with colour codes. The
// benchmark writes the same lines to the file it cats.
const BENCH_LINE = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghi\n";

function bench_plain_lines(bytes: number): string {
  return BENCH_LINE.repeat(Math.ceil(bytes / BENCH_LINE.length));
}

function bench_colour_lines(bytes: number): string {
  let line = "";
  for (let i = 0; i < 16; i++) line += `\x1b[38;5;${(i * 13) % 256}mword${i} `;
  line += "\x1b[0m\n";
  return line.repeat(Math.ceil(bytes / line.length));
}
