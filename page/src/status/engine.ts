// The pane status engine: "pane-meta" events, the screen and the clock turn
// into each agent pane's state, title and activity line. Every change goes
// through update_pane_status, which hands the transition on for attention.
import type { PaneMeta } from "../host/types";
import type { PaneStatus } from "../state/layout_types";
import { getState } from "../state/app_state";
import { active_tab, agent_name, update_pane } from "../state/actions";
import type { AppState, Pane, ToastKind } from "../state/types";
import { collision_text, edited_files, forget_edits, new_edit_tracker, record_edits } from "./edit_collision";
import { above_input_box, activity_line, shows_prompt, spinner_words } from "./activity";
import {
  agent_from_banner,
  agent_from_title,
  derive_pane_status,
  display_title,
  EXPLICIT_MS,
  is_shell_program_title,
  is_working,
  OUTPUT_HOLD_MS,
  reported_state,
  screen_rows,
  shows_input_box,
  status_screen_text,
  STATUS_ROWS_READ,
} from "./rules";
import {
  LONGEST_WAIT_MS,
  RESET_GRACE_MS,
  scan_retry_wait,
  scan_usage_limit,
  usage_limit_activity,
  type UsageLimit,
} from "./usage_limit";

export const TICK_MS = 400;
const SETTLE_DONE_MS = 1200;
const SCAN_ROWS = 30;
const BANNER_ROWS = 40;
const AUTO_CONTINUED = ["codex"];

// What the engine needs from the terminals, the clock and the attention
// module; replaced in tests.
export interface StatusEnv {
  now(): number;
  mono(): number;
  pane_for_host(hostId: number): string | undefined;
  // Screen rows as the status reads them (see read_status_rows).
  rows(paneId: string, n: number): string[];
  version(paneId: string): number;
  last_output_at(paneId: string): number;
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
}

export const status_env: StatusEnv = {
  now: () => Date.now(),
  mono: () => performance.now(),
  pane_for_host: () => undefined,
  rows: () => [],
  version: () => -1,
  last_output_at: () => 0,
  last_input_at: () => 0,
  last_prompt_at: () => 0,
  started_at: () => 0,
  type_into_pane() {},
  toast() {},
  transition() {},
  notify() {},
  refresh_window_title() {},
  refresh_taskbar() {},
};

interface StatusRecord {
  lastWorkingAt: number;
  explicit?: { state: PaneStatus; at: number };
  // Monotonic times: when the agent was seen to start (0: with its process)
  // and when the pane last settled as done or idle. Only what follows the
  // user's input after both is work done.
  since: number;
  settledAt: number;
  // Monotonic times: when the agent first showed its input box on a quiet
  // screen (0: not yet), and the user's input that work was last seen after.
  readyAt: number;
  workedAfterInput: number;
  // The prompt (monotonic time) the work was last started by.
  promptTaken: number;
  // The spinner's words at the last scan, with the rest of the rows; and
  // whether they were seen to change while nothing else did (jokes).
  spinner?: { words: string; rest: string };
  spinnerJokes: boolean;
  // The working signs the agent showed while it started (its rows, less
  // spinner frames and counts): still start-up once a prompt is sent.
  startupSigns: Set<string>;
}

interface ScreenCache {
  textVersion: number;
  text: string;
  // The rows above the input box, when they last changed (monotonic),
  // whether a prompt of the user's stands there, whether the box shows, and
  // whether the agent shows a wait before it tries again.
  transcript: string;
  transcriptAt: number;
  prompt: boolean;
  box: boolean;
  retrying: boolean;
  scanVersion: number;
  bannerVersion: number;
}

interface ContinueTimer {
  resetAt: number;
  timer: ReturnType<typeof setTimeout>;
  hitAt: number;
}

const records = new Map<string, StatusRecord>();
const caches = new Map<string, ScreenCache>();
const continuations = new Map<string, ContinueTimer>();
// A usage limit seen on a pane stays known, after its message has scrolled
// away, until the agent shows a working sign again.
const limits = new Map<string, { limit: UsageLimit; seenAt: number }>();
const edits = new_edit_tracker();
let ticks = 0;
let tick_timer: ReturnType<typeof setInterval> | null = null;

function record_of(paneId: string): StatusRecord {
  let r = records.get(paneId);
  if (!r)
    records.set(
      paneId,
      (r = {
        lastWorkingAt: 0,
        since: 0,
        settledAt: 0,
        readyAt: 0,
        workedAfterInput: 0,
        promptTaken: 0,
        spinnerJokes: false,
        startupSigns: new Set(),
      }),
    );
  return r;
}

function cache_of(paneId: string): ScreenCache {
  let c = caches.get(paneId);
  if (!c) caches.set(paneId, (c = { textVersion: -2, text: "", transcript: "", transcriptAt: 0, prompt: false, box: false, retrying: false, scanVersion: -2, bannerVersion: -2 }));
  return c;
}

export function is_visible(s: AppState, pane: Pane): boolean {
  const tab = active_tab(s);
  if (!s.windowFocused || !tab || pane.tabId !== tab.id) return false;
  return !(tab.zoomed && tab.activePaneId !== pane.id);
}

function status_text(paneId: string): string {
  const c = cache_of(paneId);
  const v = status_env.version(paneId);
  if (c.textVersion !== v) {
    const rows = screen_rows(status_env.rows(paneId, STATUS_ROWS_READ));
    c.text = status_screen_text(rows);
    c.textVersion = v;
    const above = above_input_box(rows);
    const transcript = above.join("\n");
    if (transcript !== c.transcript) c.transcriptAt = status_env.mono();
    c.transcript = transcript;
    c.prompt = shows_prompt(above);
    c.box = above.length < rows.length;
    c.retrying = scan_retry_wait(rows) !== null;
  }
  return c.text;
}

function agent_label(s: AppState, pane: Pane): string {
  return agent_name(s, pane) || "Agent";
}

// ---------------------------------------------------------------- updates

export function update_pane_status(paneId: string): void {
  const s = getState();
  const pane = s.panes[paneId];
  if (!pane?.agentId) return;
  const rec = record_of(paneId);
  const now = status_env.now();
  const start = Math.max(rec.since, status_env.started_at(paneId));
  const floor = Math.max(start, rec.settledAt);
  const prompted = status_env.last_prompt_at(paneId);
  const input = status_env.last_input_at(paneId);
  const text = pane.ptyId !== undefined ? status_text(paneId) : "";
  const mono = status_env.mono();
  const fresh = prompted > floor && prompted > rec.promptTaken;
  const startup = starting_up(paneId, prompted, start);
  track_startup_signs(rec, text, startup, mono - status_env.last_output_at(paneId) >= OUTPUT_HOLD_MS);
  const d = derive_pane_status({
    state: pane.state,
    hasProcess: pane.ptyId !== undefined,
    exited: pane.exited !== undefined,
    explicit: rec.explicit,
    statusText: rec.startupSigns.size ? without_startup_signs(text, rec.startupSigns) : text,
    titleSpinning: pane.titleSpinning,
    lastWorkingAt: rec.lastWorkingAt,
    sinceOutput: mono - status_env.last_output_at(paneId),
    now,
    userInput: prompted > floor || (input > floor && (answered_when_ready(rec, input) || rec.workedAfterInput > floor)),
    startup,
    prompted: fresh,
    transcriptBusy: input > Math.max(floor, prompted) && mono - cache_of(paneId).transcriptAt < OUTPUT_HOLD_MS,
    waiting: waits_out_limit(paneId),
    retrying: cache_of(paneId).retrying,
  });
  if (fresh) rec.promptTaken = prompted;
  rec.lastWorkingAt = d.lastWorkingAt;
  if (d.state === "working" && input > floor) rec.workedAfterInput = input;
  // Ready once the box shows on a quiet screen (not while the start-up works).
  const quiet = d.state !== "working" && d.state !== "needs_you" && !is_working(text);
  if (!rec.readyAt && quiet && shows_input_box(text)) rec.readyAt = status_env.mono();
  if ((limits.get(paneId)?.seenAt ?? Number.POSITIVE_INFINITY) < d.lastWorkingAt) forget_limit(paneId);
  let next = d.state;
  const visible = is_visible(s, pane);
  if (next === "done" && visible) {
    if (pane.state === "done" && now - pane.stateSince > SETTLE_DONE_MS) next = "idle";
    else if (pane.state !== "working" && pane.state !== "needs_you" && pane.state !== "done") next = "idle";
  }
  // A prompt sent makes the pane used, whether or not the answer showed a
  // working sign; so does work after the user's input, also when it follows
  // the agent's start-up work without a pause.
  const used =
    !pane.used && (prompted > start || (next === "working" && status_env.last_input_at(paneId) > floor));
  if (next === pane.state) {
    if (used) update_pane(paneId, { used: true });
    return;
  }
  const patch: Partial<Pane> = { state: next, stateSince: now };
  if (used) patch.used = true;
  if (next === "done" || next === "idle") rec.settledAt = settled_at(rec, pane.state, now);
  update_pane(paneId, patch);
  status_env.transition(pane, pane.state, next, visible);
}

// An agent that shows its input box before the user's first prompt waits
// for that prompt: what it works on meanwhile is its start-up. A task it
// was started with stands in its conversation.
function starting_up(paneId: string, prompted: number, start: number): boolean {
  const c = cache_of(paneId);
  return prompted <= start && c.box && !c.prompt;
}

const sign_of = (row: string) => row.replace(/[\u2800-\u28FF\d]/gu, "").replace(/\s+/g, " ").trim();

// The start-up's working signs, kept until the screen settles without them
// (a frame read half drawn may lack them): the same sign shown again later
// is work.
function track_startup_signs(rec: StatusRecord, text: string, startup: boolean, settled: boolean): void {
  if (!startup && !(settled && rec.startupSigns.size)) return;
  const shown = new Set(
    text
      .split("\n")
      .filter((row) => is_working(row))
      .map(sign_of),
  );
  if (startup) for (const sign of shown) rec.startupSigns.add(sign);
  else for (const sign of rec.startupSigns) if (!shown.has(sign)) rec.startupSigns.delete(sign);
}

function without_startup_signs(text: string, signs: Set<string>): string {
  return text
    .split("\n")
    .filter((row) => !signs.has(sign_of(row)))
    .join("\n");
}

// A task is the user's when it follows a prompt sent, or input the agent
// worked on, or a question answered once the agent was ready: what a
// question at start (before the agent first showed its input box) leads to,
// with no work after, was its start-up.
function answered_when_ready(rec: StatusRecord, input: number): boolean {
  return rec.readyAt > 0 && rec.readyAt < input;
}

// Work seen on screen settles when its last sign was seen, not when a tick
// noticed: a task typed in between, not answered on screen yet, is the user's.
function settled_at(rec: StatusRecord, from: PaneStatus, now: number): number {
  const mono = status_env.mono();
  const told = rec.explicit !== undefined && now - rec.explicit.at < EXPLICIT_MS;
  if (from !== "working" || told || rec.lastWorkingAt <= 0) return mono;
  return mono - Math.max(0, now - rec.lastWorkingAt);
}

export function settle_visible_done(): void {
  const s = getState();
  const tab = active_tab(s);
  if (tab && s.windowFocused) {
    const now = status_env.now();
    for (const p of Object.values(s.panes))
      if (p.tabId === tab.id && p.state === "done") update_pane(p.id, { state: "idle", stateSince: now });
  }
  status_env.refresh_window_title();
}

// A usage limit Corvane continues the agent after: the work is held until
// then, unless the user took the pane over meanwhile.
function waits_out_limit(paneId: string): boolean {
  const c = continuations.get(paneId);
  return c !== undefined && status_env.last_input_at(paneId) <= c.hitAt;
}

function forget_limit(paneId: string): void {
  limits.delete(paneId);
  const c = continuations.get(paneId);
  if (c) clearTimeout(c.timer);
  continuations.delete(paneId);
}

export function forget_pane_status(paneId: string): void {
  records.delete(paneId);
  caches.delete(paneId);
  forget_limit(paneId);
  forget_edits(edits, paneId);
}

// A new agent starts on a fresh screen: nothing seen of the one before it
// (its reports, working signs, usage limit, edits, activity) carries over.
function start_afresh(paneId: string): void {
  forget_pane_status(paneId);
  record_of(paneId).since = status_env.mono();
}

// The pane's screen was wiped: by a restart, which starts its program
// anew, or by a clear.
export function screen_wiped(paneId: string, restarted: boolean): void {
  const pane = getState().panes[paneId];
  if (!pane) return;
  caches.delete(paneId);
  forget_limit(paneId);
  if (!restarted) {
    if (pane.activity) update_pane(paneId, { activity: "" });
    return;
  }
  start_afresh(paneId);
  const patch: Partial<Pane> = { activity: "", title: "", titleSpinning: false, progress: undefined };
  // A shell pane restarts as its shell: the agent detected in it is gone.
  if (!pane.launchedAgent && pane.agentId) Object.assign(patch, { agentId: undefined, state: "none" });
  update_pane(paneId, patch);
}

function detect_agent(paneId: string, agentId: string): void {
  start_afresh(paneId);
  update_pane(paneId, { agentId, state: "idle", stateSince: status_env.now(), activity: "" });
}

// ---------------------------------------------------------------- pane-meta

function on_title(pane: Pane, value: string): void {
  if (is_shell_program_title(value)) {
    update_pane(pane.id, { title: "", titleSpinning: false });
    return;
  }
  if (!pane.agentId) {
    const found = agent_from_title(value);
    if (found) detect_agent(pane.id, found);
  }
  const s = getState();
  const now_pane = s.panes[pane.id] ?? pane;
  const profile = s.profiles.agents.find((a) => a.id === now_pane.agentId);
  update_pane(pane.id, display_title(value, [now_pane.agentId, profile?.name, profile?.command]));
}

function on_agent_state(pane: Pane, value: string, extra: string): void {
  if (!pane.agentId) update_pane(pane.id, { agentId: extra || "agent" });
  const mapped = reported_state(value);
  if (mapped === undefined) return;
  const rec = record_of(pane.id);
  if (mapped === "release") delete rec.explicit;
  else if (mapped === "error") {
    // The turn ended in an error, said on screen a moment later (a usage
    // limit may be waited out): the work is held as after a working sign.
    delete rec.explicit;
    rec.lastWorkingAt = status_env.now();
  } else rec.explicit = { state: mapped, at: status_env.now() };
  update_pane_status(pane.id);
}

// The pane is its plain shell again: no agent, no status. A pane started as
// an agent (it quit, or its command was not found) keeps no provider or
// conversation to resume either.
function end_agent(pane: Pane): void {
  forget_pane_status(pane.id);
  const patch: Partial<Pane> = { agentId: undefined, state: "none", title: "", titleSpinning: false, activity: "" };
  if (pane.launchedAgent)
    Object.assign(patch, {
      launchedAgent: false,
      provider: undefined,
      model: undefined,
      sessionId: undefined,
      resume: undefined,
      used: undefined,
      usage: undefined,
      stateSince: status_env.now(),
    });
  update_pane(pane.id, patch);
}

// The shell's prompt: the agent running in it has ended.
function on_prompt(pane: Pane, marker: string): void {
  if (marker === "A" && pane.agentId) end_agent(pane);
}

// The host names the shell pane's foreground program when it is an agent,
// and sends the empty value once the shell has the terminal back.
function on_agent(pane: Pane, agentId: string): void {
  if (pane.launchedAgent || pane.installAgent) return;
  if (!agentId) {
    if (pane.agentId) end_agent(pane);
    return;
  }
  if (pane.agentId === agentId) return;
  detect_agent(pane.id, agentId);
}

export function on_pane_meta(meta: PaneMeta): void {
  const paneId = status_env.pane_for_host(meta.id);
  const pane = paneId === undefined ? undefined : getState().panes[paneId];
  if (!pane) return;
  const value = meta.value ?? "";
  const extra = meta.extra ?? "";
  switch (meta.kind) {
    case "title":
      return on_title(pane, value);
    case "cwd":
      if (value) update_pane(pane.id, { cwd: value });
      return;
    case "progress": {
      const state = Number.parseInt(value, 10) || 0;
      update_pane(pane.id, { progress: state === 0 ? undefined : { state, value: Number.parseInt(extra, 10) || 0 } });
      return;
    }
    case "agentState":
      return on_agent_state(pane, value, extra);
    case "notify": {
      const s = getState();
      if (!is_visible(s, pane) && s.settings.notifications) status_env.notify(value || "Corvane", extra || value, pane.id);
      if (pane.agentId) update_pane_status(pane.id);
      return;
    }
    case "bell":
      if (pane.agentId) update_pane_status(pane.id);
      return;
    case "prompt":
      return on_prompt(pane, value);
    case "agent":
      return on_agent(pane, value);
    case "session": {
      // One conversation, one pane: an id another pane has stays that pane's.
      const taken = Object.values(getState().panes).some((p) => p.id !== pane.id && p.sessionId === value);
      if (pane.launchedAgent && value && !taken) update_pane(pane.id, { sessionId: value });
      return;
    }
  }
}

// ---------------------------------------------------------------- usage limit

export function schedule_continue(paneId: string, limit: UsageLimit): void {
  const s = getState();
  const pane = s.panes[paneId];
  if (!pane?.agentId || !AUTO_CONTINUED.includes(pane.agentId) || !s.settings.resumeAfterLimit) return;
  if (limit.resetAt === undefined) return;
  const existing = continuations.get(paneId);
  if (existing?.resetAt === limit.resetAt) return;
  if (existing) clearTimeout(existing.timer);
  continuations.delete(paneId);
  const wait = limit.resetAt - status_env.now() + RESET_GRACE_MS;
  if (wait > LONGEST_WAIT_MS) return;
  const hitAt = status_env.mono();
  const timer = setTimeout(() => continue_after_limit(paneId, hitAt), Math.max(0, wait));
  continuations.set(paneId, { resetAt: limit.resetAt, timer, hitAt });
  status_env.toast(
    `${agent_label(s, pane)} hit its usage limit — Corvane will continue it at ${limit.label}. Turn this off in Settings → Agents.`,
    "info",
  );
}

export function continue_after_limit(paneId: string, hitAt: number): void {
  continuations.delete(paneId);
  const s = getState();
  const pane = s.panes[paneId];
  if (!pane || !s.settings.resumeAfterLimit) return;
  if (status_env.last_input_at(paneId) > hitAt) return;
  if (!limits.has(paneId)) return;
  status_env.type_into_pane(paneId, "continue\r");
  status_env.toast(`Continued ${agent_label(s, pane)} — Its usage limit has reset.`, "success");
}

// ---------------------------------------------------------------- edits

export function warn_edit_collision(paneId: string, rows: string[]): void {
  const s = getState();
  const pane = s.panes[paneId];
  if (!pane?.agentId || !pane.cwd) return;
  const files = edited_files(rows);
  if (!files.length) return;
  const found = record_edits(edits, paneId, pane.cwd, files, status_env.now(), (id) => !!getState().panes[id]);
  for (const c of found) {
    const other = s.panes[c.otherPaneId];
    if (!other) continue;
    status_env.toast(collision_text(agent_label(s, other), agent_label(s, pane), c.file), "error");
  }
}

// ---------------------------------------------------------------- tick

// A running pane whose screen changed since this scan last looked at it.
function screen_changed(paneId: string, scan: "scanVersion" | "bannerVersion"): Pane | undefined {
  const pane = getState().panes[paneId];
  if (!pane || pane.ptyId === undefined) return undefined;
  const c = cache_of(paneId);
  const v = status_env.version(paneId);
  if (c[scan] === v) return undefined;
  c[scan] = v;
  return pane;
}

// Jokes a spinner tells change while nothing else on the screen does.
function watch_spinner(rec: StatusRecord, rows: string[]): void {
  const now = spinner_words(rows);
  const before = rec.spinner;
  if (now && before && now.words !== before.words && now.rest === before.rest) rec.spinnerJokes = true;
  rec.spinner = now;
}

function scan_agent_pane(paneId: string): void {
  const pane = screen_changed(paneId, "scanVersion");
  if (!pane) return;
  const rows = status_env.rows(paneId, SCAN_ROWS);
  const rec = record_of(paneId);
  warn_edit_collision(paneId, rows);
  watch_spinner(rec, rows);
  const found = scan_usage_limit(rows, status_env.now());
  if (found && !limits.has(paneId)) {
    limits.set(paneId, { limit: found, seenAt: status_env.now() });
    schedule_continue(paneId, found);
    // The refusal ends the work at once, unless Corvane waits it out:
    // signs seen before it hold nothing.
    rec.lastWorkingAt = 0;
    update_pane_status(paneId);
  }
  const limit = limits.get(paneId)?.limit;
  const wait = getState().panes[paneId]?.state === "working" ? scan_retry_wait(rows) : null;
  const activity = limit
    ? usage_limit_activity(limit)
    : (wait ?? activity_line(rows, pane.cwd, getState().home, { spinnerJokes: rec.spinnerJokes }));
  // A program redrawing its screen may be read half drawn: while it works,
  // a screen that says nothing keeps what it said last.
  const current = getState().panes[paneId];
  if (!activity && current?.state === "working" && current.activity) return;
  if ((pane.activity ?? "") !== activity) update_pane(paneId, { activity });
}

function scan_banner(paneId: string): void {
  if (!screen_changed(paneId, "bannerVersion")) return;
  const found = agent_from_banner(status_env.rows(paneId, BANNER_ROWS));
  if (found) detect_agent(paneId, found);
}

export function status_tick(): void {
  ticks++;
  for (const id of Object.keys(getState().panes)) {
    const pane = getState().panes[id];
    if (!pane) continue;
    if (pane.agentId) {
      update_pane_status(id);
      // Work that starts says what it is at once, not up to two ticks later.
      const started = pane.state !== "working" && getState().panes[id]?.state === "working";
      if (ticks % 3 === 0 || started) scan_agent_pane(id);
    } else if (ticks % 5 === 0) scan_banner(id);
  }
  status_env.refresh_taskbar();
}

export function start_status_tick(): void {
  if (tick_timer === null) tick_timer = setInterval(status_tick, TICK_MS);
}

// For tests: forget every record, cache, timer and the tick counter.
export function reset_status_engine(): void {
  for (const c of continuations.values()) clearTimeout(c.timer);
  continuations.clear();
  limits.clear();
  records.clear();
  caches.clear();
  edits.records.clear();
  edits.warned.clear();
  ticks = 0;
  if (tick_timer !== null) clearInterval(tick_timer);
  tick_timer = null;
}
