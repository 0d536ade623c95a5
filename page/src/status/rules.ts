// What a pane's title and screen say about the agent in it: pure functions
// over text, shared by the status engine and its tests.
import type { PaneStatus } from "../layout/types";
import { strip_title_marks } from "./labels";

export const STATUS_RANK: Record<PaneStatus, number> = { needs_you: 4, working: 3, done: 2, idle: 1, none: 0 };

// ---------------------------------------------------------------- titles

const SHELL_PROGRAM_TITLE = /^(?:administrator:\s*)?(?:windows powershell|powershell|command prompt)$/i;
const MSYS_TITLE = /^(?:MINGW32|MINGW64|MSYS|UCRT64|CLANG32|CLANG64|CLANGARM64)\s*:/i;
// Linux shells title their window "user@host: ~/folder".
const POSIX_PROMPT_TITLE = /^[\w.-]+@[\w.-]+:\s*[~/]/;

// A shell's own window title: it names the shell, never a task.
export function is_shell_program_title(raw: string): boolean {
  const t = raw.trim();
  return /\.exe$/i.test(t) || SHELL_PROGRAM_TITLE.test(t);
}

export function is_path_like(title: string): boolean {
  return (
    MSYS_TITLE.test(title) ||
    /^[A-Za-z]:[\\/]/.test(title) ||
    /^[~/]/.test(title) ||
    /^administrator:/i.test(title) ||
    POSIX_PROMPT_TITLE.test(title)
  );
}

const BUILT_IN_AGENT_TITLES = ["claude", "codex", "gemini", "opencode"];
const TITLE_AGENTS: [RegExp, string][] = [
  [/^claude( code)?$/i, "claude"],
  [/^(openai )?codex$/i, "codex"],
  [/^gemini( cli)?$/i, "gemini"],
  [/^opencode$/i, "opencode"],
  [/^(github )?copilot( cli)?$/i, "copilot"],
];

export function agent_from_title(raw: string): string | undefined {
  if (/^[✳✶✻✽✢]\s/u.test(raw)) return "claude";
  const t = strip_title_marks(raw);
  if (is_path_like(t)) return undefined;
  return TITLE_AGENTS.find(([re]) => re.test(t))?.[1];
}

const BRAILLE_START = /^\s*[\u2800-\u28FF]/u;

// The title shown for a pane: empty when it only names the program or a
// folder. `names` are the agent's id, name and command.
export function display_title(raw: string, names: (string | undefined)[]): { title: string; titleSpinning: boolean } {
  if (is_shell_program_title(raw)) return { title: "", titleSpinning: false };
  const t = strip_title_marks(raw);
  const lower = t.toLowerCase();
  const own = [...names.filter((n): n is string => !!n).map((n) => n.toLowerCase()), ...BUILT_IN_AGENT_TITLES];
  const hidden = own.includes(lower) || is_path_like(t);
  return { title: hidden ? "" : t, titleSpinning: BRAILLE_START.test(raw) };
}

const BANNERS: [RegExp, string][] = [
  [/Claude Code v\d+\.\d+/, "claude"],
  [/>_ OpenAI Codex \(v\d/, "codex"],
  [/Gemini CLI v?\d/i, "gemini"],
  [/\bopencode v?\d+\.\d+/i, "opencode"],
];

export function agent_from_banner(rows: string[]): string | undefined {
  const text = rows.slice(-40).join("\n");
  return BANNERS.find(([re]) => re.test(text))?.[1];
}

// ---------------------------------------------------------------- reports

const REPORTED: Record<string, PaneStatus> = {
  working: "working",
  busy: "working",
  running: "working",
  blocked: "needs_you",
  waiting: "needs_you",
  input: "needs_you",
  needs_you: "needs_you",
  done: "done",
  finished: "done",
  idle: "idle",
  ready: "idle",
};

// An agent's own state report: a status, "release", or undefined when unknown.
export function reported_state(value: string): PaneStatus | "release" | undefined {
  const v = value.trim().toLowerCase();
  if (v === "release") return "release";
  return Object.hasOwn(REPORTED, v) ? REPORTED[v] : undefined;
}

// ---------------------------------------------------------------- screen

// The sides of an empty framed box read as blank rows.
const BOX_ONLY = /^[\s\u2500-\u257F]*$/u;

export function is_blank_row(row: string): boolean {
  return BOX_ONLY.test(row);
}

export const STATUS_ROWS_READ = 28;
const STATUS_ROWS_KEPT = 18;

// The text the status patterns are tested on.
export function status_screen_text(rows: string[]): string {
  return rows
    .slice(-STATUS_ROWS_READ)
    .filter((r) => !is_blank_row(r))
    .slice(-STATUS_ROWS_KEPT)
    .join("\n");
}

const NEEDS_INPUT: RegExp[] = [
  /Do you want to (proceed|make this edit|create|run|allow|apply|overwrite|delete|continue)/i,
  /Would you like to (run|make|apply|allow|proceed)/i,
  /❯\s*1\.\s*Yes/,
  /›\s*1\.\s*Yes/,
  /\bAllow\b.{0,60}\?\s*$/i,
  /\(y\/n\)|\[y\/N\]|\[Y\/n\]/,
  /Press Enter to (confirm|continue)/i,
  /Waiting for (your )?(approval|confirmation|input)/i,
  /approval required/i,
  /Apply (this )?(change|edit|patch)\?/i,
  /Enter to (confirm|select)\s*·\s*Esc to (close|cancel)/i,
  /↑\/↓ to (navigate|select).*Enter/i,
];

// Key hints of a menu or a confirmation, however they are written: "Enter to
// select", "Press Enter to submit", "(enter) confirm", "↑↓ to navigate",
// "Esc to go back".
const KEY_HINTS: RegExp[] = [
  /(?:^|[\s(·,|•])(?:press |use |hit )?(?:\(enter\)|enter|⏎|↵|(?:press|hit) return)\s*(?:to\s+)?(?:select|confirm|submit|choose|accept|approve|continue)\b/im,
  /(?:↑\s*\/?\s*↓|↑↓|up\/down)\s*(?:to\s+)?(?:navigate|select|move|choose)\b/i,
  /(?:^|[\s(·,|•])esc(?:ape)?\s+(?:to\s+)?go back\b/im,
];

// An approval question ("Allow execution of …?", "Apply this change?",
// "Permission required") with its choices on the rows after it.
const APPROVAL_QUESTION =
  /(?:\b(?:allow|apply|approve|permit|run|execute|proceed|accept|overwrite|delete|trust)\b[^\n?]{0,100}\?|\bpermission (?:required|needed|requested)\b|\bapproval (?:needed|requested)\b)/i;
const CHOICE_ROW =
  /^\s*(?:[❯›>▸▶●○◉◯•*-]\s*)?(?:\[?\d+[.)\]]\s*)?(?:yes|no|allow|deny|reject|approve|accept|decline|cancel|always|once|skip|don'?t)\b/i;
const CHOICE_WORDS = /\ballow (?:once|always|for this session)\b|\bdon'?t allow\b|\byes,? (?:and|allow|always|proceed)\b/i;

function approval_with_choices(rows: string[]): boolean {
  for (let i = 0; i < rows.length; i++) {
    if (!APPROVAL_QUESTION.test(rows[i])) continue;
    const after = rows.slice(i, i + 8);
    if (after.some((r, k) => (k > 0 && CHOICE_ROW.test(r)) || CHOICE_WORDS.test(r))) return true;
  }
  return false;
}

// The agent waits for the user before it starts: trusting a folder, a
// one-time consent or mode choice, signing in.
const WAITING_FOR_USER: RegExp[] = [
  /\bdo you trust\b/i,
  /\btrust (?:the (?:files|contents) (?:in|of) )?this (?:folder|directory|workspace|project)\b/i,
  /^\s*(?:[❯›>●○•*-]\s*)?(?:\d+[.)]\s*)?(?:yes,? )?i (?:accept|agree)\s*$/im,
  /\b(?:accept (?:the )?terms|do you (?:accept|agree))\b/i,
  /\b(?:select|choose|pick) (?:an? |the |your )?(?:mode|theme|text style|approval mode|(?:authentication|auth|login|sign-in) method)\b/i,
  /\bplease use \/login\b/i,
  /\bpaste (?:the |your )?(?:authori[sz]ation |auth |verification |login )?code\b/i,
  /\b(?:sign|log) ?in (?:to|with) (?:your |an? )?[\w .-]{0,30}account\b/i,
  /\b(?:waiting for|complete) (?:the )?(?:sign-?in|log-?in|authentication)\b/i,
  /^\W*(?:you are |you're )?not (?:signed|logged) in\b/im,
  /\b(?:sign|log) ?in required\b/i,
];

export function needs_input(text: string): boolean {
  if (NEEDS_INPUT.some((re) => re.test(text))) return true;
  if (KEY_HINTS.some((re) => re.test(text))) return true;
  if (WAITING_FOR_USER.some((re) => re.test(text))) return true;
  return approval_with_choices(text.split("\n"));
}

const WORKING: RegExp[] = [
  /\besc (?:to )?interrupt\b/i,
  /ctrl\+c to interrupt/i,
  /esc to cancel,?\s*\d+s/i,
  /\(\d+[smh][^)]*esc to cancel[^)]*\)/i,
  /\bWorking\s*\(\d+s/i,
  // A Braille spinner opening a row.
  /^\s*[\u2801-\u28FF]\s+\S/mu,
];

export function is_working(text: string): boolean {
  return WORKING.some((re) => re.test(text));
}

// ---------------------------------------------------------------- derivation

export const EXPLICIT_MS = 600_000;
const WORKING_HOLD_MS = 1500;
const OUTPUT_HOLD_MS = 3000;

export interface DeriveInput {
  state: PaneStatus;
  hasProcess: boolean;
  exited: boolean;
  explicit?: { state: PaneStatus; at: number };
  statusText: string;
  titleSpinning: boolean;
  lastWorkingAt: number;
  // Milliseconds since the last output chunk (monotonic clock).
  sinceOutput: number;
  now: number;
}

export interface Derived {
  state: PaneStatus;
  lastWorkingAt: number;
}

const finished = (s: PaneStatus): PaneStatus => (s === "working" || s === "needs_you" || s === "done" ? "done" : "idle");

export function derive_pane_status(d: DeriveInput): Derived {
  const keep = (state: PaneStatus): Derived => ({ state, lastWorkingAt: d.lastWorkingAt });
  if (!d.hasProcess) return keep(d.exited ? "idle" : d.state);
  if (d.explicit && d.now - d.explicit.at < EXPLICIT_MS) {
    const e = d.explicit.state;
    return keep(e === "working" || e === "needs_you" ? e : finished(d.state));
  }
  if (needs_input(d.statusText)) return keep("needs_you");
  if (d.titleSpinning || is_working(d.statusText)) return { state: "working", lastWorkingAt: d.now };
  if (
    (d.state === "working" || d.state === "needs_you") &&
    d.now - d.lastWorkingAt < WORKING_HOLD_MS &&
    d.sinceOutput < OUTPUT_HOLD_MS
  )
    return keep(d.state);
  return keep(finished(d.state));
}

// ---------------------------------------------------------------- activity

export const ACTIVITY_MAX = 90;

const NOISE: RegExp[] = [
  /^[\s│┃|─━═╭╮╰╯┌┐└┘├┤┬┴┼▔▁▏▕>❯›$#%·•-]*$/,
  /\? for shortcuts/i,
  /shift\+tab/i,
  /esc to (cancel|close|go back)/i,
  /enter to (confirm|select|submit|choose)/i,
  /\(enter\)\s*(?:to\s+)?(?:confirm|select|submit)/i,
  /(?:↑\s*\/?\s*↓|↑↓)\s*(?:to\s+)?(?:navigate|select|move)/i,
  /ctrl\+[a-z]/i,
  /auto mode|bypass permissions|accept edits|plan mode/i,
  /context (left|window)/i,
  /tokens? (used|left)/i,
  /^\s*(PS [A-Z]:\\|[A-Za-z]:\\.*>)/,
  /^\s*\$\s*$/,
  /Try ".*"/,
  /Ask Codex to do anything/i,
  /^\s*\(?\d+(?:\.\d+)?%/,
  // POSIX prompts: "user@host:path$", "path %", "path $".
  /^\s*[\w.-]+@[\w.-]+:.*[$#%]\s*$/,
  /^\s*(?:[~/]\S*|[\w.-]+)\s+[%$#>]\s*$/,
];

const CLEAN_MARKS = /^[\s⏺●✻✽✶✳✢·*•◐◓◑◒⎿└├─>❯›\u2801-\u28FF]+/u;
const INTERRUPT_HINT = /\s*\((?:\d+[smh][^)]*)?esc (?:to )?(?:interrupt|cancel)[^)]*\)/gi;
const CANCEL_HINT = /[\s·,]*\besc to cancel,?\s*\d+s\b/gi;

function clean(row: string): string {
  return row
    .replace(/[│┃]/g, " ")
    .replace(CLEAN_MARKS, "")
    .replace(INTERRUPT_HINT, "")
    .replace(CANCEL_HINT, "")
    .replace(/\s+/g, " ")
    .trim();
}

const letters = (s: string) => (s.match(/[A-Za-z]/g)?.length ?? 0) >= 3;

function tilde(path: string, home: string): string {
  if (!home || home === "/") return path;
  const h = home.replace(/\/+$/, "");
  return path === h ? "~" : path.startsWith(`${h}/`) ? `~${path.slice(h.length)}` : path;
}

// A row naming the pane's own folder, as agents' footers do.
function is_own_folder(row: string, cwd: string, home: string): boolean {
  const c = cwd.replace(/\/+$/, "");
  if (!c) return false;
  const t = row.trim();
  return [c, tilde(c, home)].some((f) => t === f || (t.startsWith(`${f} `) && !letters(t.slice(f.length).replace(/\(.*?\)/g, ""))));
}

const HINT_ONLY_START = /^\W*(?:esc (?:to )?interrupt|to interrupt|interrupt|esc to cancel|\(?\d+[smh]\b)/i;

function is_noise(row: string, cwd: string, home: string): boolean {
  return NOISE.some((re) => re.test(row)) || HINT_ONLY_START.test(row) || is_own_folder(clean(row), cwd, home);
}

// A row that shows the agent at work: its interrupt or cancel hint, or a
// Braille spinner in front.
const WORK_ROW = /esc (?:to )?interrupt|esc to cancel,?\s*\d+s|\(\d+[smh][^)]*esc to cancel|^\s*[\u2801-\u28FF]\s/iu;

function first_text(text: string): string {
  return text.slice(0, ACTIVITY_MAX);
}

// One line that says what the agent is doing, from the rows of its screen.
export function activity_line(rows: string[], cwd = "", home = ""): string {
  for (let i = rows.length - 1; i >= 0; i--) {
    const row = rows[i];
    if (!WORK_ROW.test(row)) continue;
    let text = row;
    // A row holding only the hint: the task is written on the row above.
    if (HINT_ONLY_START.test(row.trim())) {
      if (i === 0 || is_noise(rows[i - 1], cwd, home)) continue;
      text = rows[i - 1];
    }
    let cleaned = clean(text);
    const open = cleaned.lastIndexOf("(");
    if (open >= 0 && !cleaned.slice(open).includes(")")) cleaned = cleaned.slice(0, open).trim();
    if (letters(cleaned) && !is_noise(cleaned, cwd, home)) return first_text(cleaned);
  }
  for (let i = rows.length - 1; i >= 0; i--) {
    const row = rows[i];
    if (is_blank_row(row) || is_noise(row, cwd, home)) continue;
    const cleaned = clean(row);
    if (letters(cleaned) && !is_noise(cleaned, cwd, home)) return first_text(cleaned);
  }
  return "";
}
