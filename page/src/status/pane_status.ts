// An agent pane's state and activity line: the screen, the user's input,
// the agent's own reports and the clock turn into idle, working, needs you
// or done. Every change goes through update_pane_status, which hands the
// transition on for attention.
import type { PaneStatus } from "../state/layout_types";
import { getState } from "../state/app_state";
import { active_tab, update_pane } from "../state/actions";
import type { Pane } from "../state/types";
import { above_input_box, activity_line, opening_rows, shows_prompt, spinner_words } from "./activity";
import { is_visible, status_env } from "./env";
import { forget_limit_before, known_limit, waits_out_limit } from "./limit_continue";
import {
  derive_pane_status,
  EXPLICIT_MS,
  is_working,
  OUTPUT_HOLD_MS,
  reported_state,
  screen_rows,
  shows_input_box,
  status_screen_text,
  STATUS_ROWS_READ,
  row_marks,
  turned_mark,
} from "./rules";
import { scan_retry_wait, usage_limit_activity } from "./usage_limit";

const SETTLE_DONE_MS = 1200;
// A spinner turns a few times a second: one not seen to turn for this long
// has stopped.
const SPIN_HOLD_MS = 1000;
const SCAN_ROWS = 30;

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
  // When a spinner of the agent's own last turned (monotonic).
  spunAt: number;
  // When the agent last asked the user (monotonic), and what it asked.
  askedAt: number;
  question: string;
  // The spinner's words at the last scan, with the rest of the rows; and
  // whether they were seen to change while nothing else did (jokes).
  spinner?: { words: string; rest: string; above: string };
  spinnerJokes: boolean;
  // Whether the answer is coming in under this spinner (see watch_spinner).
  streaming: boolean;
  // The working signs the agent showed while it started (its rows, less
  // spinner frames and counts): still start-up once a prompt is sent.
  startupSigns: Set<string>;
  // The rows it showed before the user's first prompt: never its activity.
  opening: Set<string>;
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
  // The marks in front of rows' words at the last read (spinners).
  marks: Map<string, string>;
  // The screen version last scanned, and since when (monotonic) the
  // activity is owed a read of a screen that had not settled (0: none).
  scanVersion: number;
  owedSince: number;
}

const records = new Map<string, StatusRecord>();
const caches = new Map<string, ScreenCache>();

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
        spunAt: Number.NEGATIVE_INFINITY,
        askedAt: 0,
        question: "",
        spinnerJokes: false,
        streaming: false,
        startupSigns: new Set(),
        opening: new Set(),
      }),
    );
  return r;
}

function cache_of(paneId: string): ScreenCache {
  let c = caches.get(paneId);
  if (!c) caches.set(paneId, (c = { textVersion: -2, text: "", transcript: "", transcriptAt: 0, prompt: false, box: false, retrying: false, marks: new Map(), scanVersion: -2, owedSince: 0 }));
  return c;
}

// When the agent was seen to start: with its process, or later in a shell.
function agent_start(rec: StatusRecord, paneId: string): number {
  return Math.max(rec.since, status_env.started_at(paneId));
}

// The user has spoken to the agent since it started: a prompt, keys typed,
// a question answered.
function spoken_since_start(rec: StatusRecord, paneId: string): boolean {
  return status_env.last_input_at(paneId) > agent_start(rec, paneId);
}

// Before the user first speaks to it, what the agent shows while it does
// nothing of its own is its opening.
function note_opening(rec: StatusRecord, paneId: string, rows: string[]): void {
  const state = getState().panes[paneId]?.state;
  if (spoken_since_start(rec, paneId) || state === "working" || state === "needs_you") return;
  for (const row of opening_rows(rows)) rec.opening.add(row);
}

// What the agent shows is its doing once the user spoke to it, or while it
// works on a task it was started with.
const in_conversation = (rec: StatusRecord, paneId: string) =>
  spoken_since_start(rec, paneId) || getState().panes[paneId]?.state === "working";

function status_text(paneId: string, rec: StatusRecord): string {
  const c = cache_of(paneId);
  const v = status_env.version(paneId);
  if (c.textVersion !== v) {
    const rows = screen_rows(status_env.rows(paneId, STATUS_ROWS_READ));
    note_opening(rec, paneId, rows);
    c.text = status_screen_text(rows);
    c.textVersion = v;
    const above = above_input_box(rows);
    const transcript = above.join("\n");
    if (transcript !== c.transcript) c.transcriptAt = status_env.mono();
    c.transcript = transcript;
    c.prompt = shows_prompt(above);
    c.box = above.length < rows.length;
    c.retrying = scan_retry_wait(rows) !== null;
    const marks = row_marks(rows);
    const spun = turned_mark(c.marks, marks);
    if (spun !== undefined && !rec.startupSigns.has(spun.replace(/#/g, ""))) rec.spunAt = status_env.mono();
    c.marks = marks;
  }
  return c.text;
}

// ---------------------------------------------------------------- state

export function update_pane_status(paneId: string): void {
  const s = getState();
  const pane = s.panes[paneId];
  if (!pane?.agentId) return;
  const rec = record_of(paneId);
  const now = status_env.now();
  const start = agent_start(rec, paneId);
  const floor = Math.max(start, rec.settledAt);
  const prompted = status_env.last_prompt_at(paneId);
  const input = status_env.last_input_at(paneId);
  const text = pane.ptyId !== undefined ? status_text(paneId, rec) : "";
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
    spinning: mono - rec.spunAt < SPIN_HOLD_MS,
    lastWorkingAt: rec.lastWorkingAt,
    sinceOutput: mono - status_env.last_output_at(paneId),
    now,
    userInput: prompted > floor || (input > floor && (answered_when_ready(rec, input) || rec.workedAfterInput > floor)),
    startup,
    prompted: fresh,
    transcriptBusy: input > Math.max(floor, prompted) && mono - cache_of(paneId).transcriptAt < OUTPUT_HOLD_MS,
    waiting: waits_out_limit(paneId),
    retrying: cache_of(paneId).retrying,
    // A question asked within the user's task (one at start answered is
    // start-up).
    answered: pane.state === "needs_you" && input > rec.askedAt && prompted > start,
  });
  if (fresh) rec.promptTaken = prompted;
  rec.lastWorkingAt = d.lastWorkingAt;
  if (d.state === "working" && input > floor) rec.workedAfterInput = input;
  // Ready once the box shows on a quiet screen (not while the start-up works).
  const quiet = d.state !== "working" && d.state !== "needs_you" && !is_working(text);
  if (!rec.readyAt && quiet && shows_input_box(text)) rec.readyAt = status_env.mono();
  forget_limit_before(paneId, d.lastWorkingAt);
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
  if (next === "needs_you") rec.askedAt = mono;
  if (next === "done" || next === "idle") rec.settledAt = settled_at(rec, pane.state, now);
  update_pane(paneId, patch);
  status_env.transition(pane, pane.state, next, visible);
}

// The latest prompt sent to this run of the agent (monotonic), or 0.
export function latest_prompt(paneId: string): number {
  const start = Math.max(records.get(paneId)?.since ?? 0, status_env.started_at(paneId));
  const prompted = status_env.last_prompt_at(paneId);
  return prompted > start ? prompted : 0;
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

// The agent's own report of its state ("agentState" pane-meta).
export function on_reported_state(pane: Pane, value: string, extra: string): void {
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

// The agent was refused for its usage limit: the refusal ends the work at
// once, unless Corvane waits it out; signs seen before it hold nothing.
export function work_refused(paneId: string): void {
  record_of(paneId).lastWorkingAt = 0;
  update_pane_status(paneId);
}

// ---------------------------------------------------------------- activity

// The rows of a running pane whose screen changed since they were last
// scanned (for a usage limit, edits, its activity).
export function rows_to_scan(paneId: string): string[] | undefined {
  const pane = getState().panes[paneId];
  if (!pane || pane.ptyId === undefined) return undefined;
  const c = cache_of(paneId);
  const v = status_env.version(paneId);
  if (c.scanVersion === v) return undefined;
  c.scanVersion = v;
  return status_env.rows(paneId, SCAN_ROWS);
}

// A screen read while the program's output is still coming in may be drawn
// halfway (a program repainting its whole screen, the frame split over
// several reads): its prompt echoed above the answer may then stand where
// its input box goes. The activity is read from a screen that has settled,
// its output quiet for a moment and all of it drawn; one that never settles
// is read after a while all the same.
export const SETTLED_MS = 40;
const UNSETTLED_MAX_MS = 2000;

// The rows to read the activity from: owed since the screen last changed
// (`changed`), once it has settled.
export function rows_for_activity(paneId: string, changed: boolean): string[] | undefined {
  const c = cache_of(paneId);
  const mono = status_env.mono();
  if (changed && !c.owedSince) c.owedSince = mono;
  if (!c.owedSince) return undefined;
  const settled = mono - status_env.last_output_at(paneId) >= SETTLED_MS && !status_env.output_pending(paneId);
  if (!settled && mono - c.owedSince < UNSETTLED_MAX_MS) return undefined;
  c.owedSince = 0;
  return status_env.rows(paneId, SCAN_ROWS);
}

// A screen changed but not settled at its turn is read at the next tick.
export const scan_owed = (paneId: string): boolean => (caches.get(paneId)?.owedSince ?? 0) > 0;

// Jokes a spinner tells change while nothing else on the screen does. The
// answer comes in when the row above the spinner changes while its words
// stay; the words changing alone say something new (or tell a joke), and
// both at once (a program's phrase turning over mid-answer) change nothing.
// A frame read half drawn, without the spinner, changes nothing either: the
// task's end does.
function watch_spinner(rec: StatusRecord, rows: string[], working: boolean): void {
  const now = spinner_words(rows);
  const before = rec.spinner;
  if (now && before && now.words !== before.words && now.rest === before.rest) rec.spinnerJokes = true;
  if (now && before && now.above !== before.above && now.words === before.words) rec.streaming = true;
  else if (now && before && now.above === before.above && now.words !== before.words) rec.streaming = false;
  if (!working) rec.streaming = false;
  if (now || !working) rec.spinner = now;
}

// The activity line read from the pane's rows; `pane` as it was before
// this scan.
export function update_activity(pane: Pane, rows: string[]): void {
  const paneId = pane.id;
  const rec = record_of(paneId);
  watch_spinner(rec, rows, getState().panes[paneId]?.state === "working");
  note_opening(rec, paneId, rows);
  const limit = known_limit(paneId);
  const wait = getState().panes[paneId]?.state === "working" ? scan_retry_wait(rows) : null;
  const options = { spinnerJokes: rec.spinnerJokes, streaming: rec.streaming, conversing: in_conversation(rec, paneId), opening: rec.opening };
  const activity = limit ? usage_limit_activity(limit) : (wait ?? activity_line(rows, pane.cwd, getState().home, options));
  // A program redrawing its screen may be read half drawn: while it works,
  // a screen that says nothing keeps what it said last; never a question
  // answered meanwhile.
  const current = getState().panes[paneId];
  if (current?.state === "needs_you") rec.question = activity;
  if (!activity && current?.state === "working" && current.activity && current.activity !== rec.question) return;
  if ((pane.activity ?? "") !== activity) update_pane(paneId, { activity });
}

// ---------------------------------------------------------------- memory

// The screen was wiped: what was read of it is stale.
export function forget_screen(paneId: string): void {
  caches.delete(paneId);
}

export function forget_status(paneId: string): void {
  records.delete(paneId);
  caches.delete(paneId);
}

// A new agent was seen to start now: only what follows is its work.
export function status_starts_now(paneId: string): void {
  record_of(paneId).since = status_env.mono();
}

// For tests: every record and cache forgotten.
export function reset_pane_status(): void {
  records.clear();
  caches.clear();
}
