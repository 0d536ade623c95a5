// The activity line: what an agent is doing, read from the shape of its
// screen, the same for every program. The input box and everything under it,
// rows that only echo typing, key hints, footers of models, modes and counts,
// banners and what a program shows at start, tips and warnings are chrome;
// the transcript above the input box and a dialog's question are the agent's
// doing. A program's own words are a last resort, in one table.
import {
  FRAME_SIDES,
  HINT_ROW,
  input_box,
  is_blank_row,
  is_choice_row,
  has_menu,
  QUESTION_ROW,
  words_of,
  is_hint_row,
  is_rule,
  DIALOG_TITLE,
  PROMPT_ECHO,
  PROGRAM_WORDS,
  screen_rows,
} from "./rules";

export const ACTIVITY_MAX = 90;

function last_index(rows: string[], test: (row: string) => boolean): number {
  for (let i = rows.length - 1; i >= 0; i--) if (test(rows[i])) return i;
  return -1;
}

// ---------------------------------------------------------------- chrome rows

// A key: named, a modifier chord or an arrow; or a single sign ("/", "!",
// "?") before what it does, in lower case.
const KEY = String.raw`(?:esc(?:ape)?|enter|return|tab|space|backspace|del(?:ete)?|home|end|pg ?up|pg ?down|(?:shift|ctrl|alt|cmd|meta|option)\+\S+|[⌃⌥⇧⌘]\S+|[←→↑↓⇆⏎↵]+|f\d{1,2})`;
const KEYS = String.raw`${KEY}(?:\s*[/,]\s*${KEY})*`;
// "esc to interrupt", "ctrl+c/ctrl+d clear/exit", "? for shortcuts", "! bash",
// "press ctrl+o to show full startup help", "(shift+tab to cycle)".
const HINT_PARTS = [
  new RegExp(
    String.raw`^\(?(?:(?:press|use|hit)\s+)?${KEYS}\s+(?:(?:to|for)\s+)?[\w/'-]+(?:\s+[\w/'-]+){0,3}\)?$|^(?:press|use|hit)\s+${KEYS}\s+to\s+.{1,80}$`,
    "i",
  ),
  /^[?/!@#:]\s+(?:(?:to|for)\s+)?[a-z/'-]+(?:\s+[a-z/'-]+){0,3}$/,
];
const is_hint_part = (p: string) => HINT_PARTS.some((re) => re.test(p));
// Counts and sizes: "↑24 ↓16", "0.0%/128k", "2.1K tokens used", "98% context
// left", "(auto)".
const COUNT_PART =
  /^(?:(?:[↑↓]\s*)?[\d.,]+\s*[kKmMbB]?%?(?:\/[\d.,]+\s*[kKmM]?)?(?:\s+(?:tokens?|context)(?:\s+(?:used|left|window))?)?|\((?:auto|[\w-]+)\))(?:\s+(?:(?:[↑↓]\s*)?[\d.,]+\s*[kKmMbB]?%?(?:\/[\d.,]+\s*[kKmM]?)?(?:\s+(?:tokens?|context)(?:\s+(?:used|left|window))?)?|\((?:auto|[\w-]+)\)))*$/;
// A mode and whether it is on: "manual mode on", "⏸ manual mode on".
const MODE_PART = /^[\W]*(?:[\w-]+ )?(?:[\w-]+ )?mode(?: on| off)?$/i;
const ISSUES_PART = /^\W*\d+\s+(?:warnings?|errors?|issues?|problems?|notices?)$/i;
// A slash command standing alone ("medium · /effort").
const SLASH_PART = /^\/[\w-]+$/;
// A name of a model or a mode: a word or two, no sentence.
const NAME_PART = /^[\w.@/:-]+(?: [\w.@/:-]+){0,2}$/;

function footer_parts(row: string): string[] {
  return row
    .split(/\s*[·•|│┃]\s*|\s{2,}|(?=⚠)/)
    .map((p) => p.trim())
    .filter((p) => p !== "");
}

const SIGN_PART = (p: string) =>
  is_hint_part(p) || COUNT_PART.test(p) || MODE_PART.test(p) || ISSUES_PART.test(p) || SLASH_PART.test(p);

// A footer: key hints, modes, counts and names only, one of them a hint, a
// mode or a count ("⏸ manual mode on · esc to interrupt", "↑24 ↓16
// 0.0%/128k (auto)   mock-model", "GPT-6-Sol medium · /effort").
function is_footer(row: string, cwd: string, home: string): boolean {
  const parts = footer_parts(row);
  if (!parts.length || !parts.some(SIGN_PART)) return false;
  return parts.every((p) => SIGN_PART(p) || NAME_PART.test(p) || is_own_folder(p, cwd, home));
}

// A label of parts apart by dots: "Build · Mock Model · 1.2s", "GPT-6-Sol
// medium · ~/proj · SLOW please work a while" (with the pane's folder), "✻
// Brewed for 0s · done 6:21 PM".
const DURATION = /^(?:\d+h\s*)?(?:\d+m\s*)?[\d.]+(?:ms|s|m|h)$/;
const FINISHED_TIME = /^[^\w]*[A-Z][a-zé]+ed for <?(?:\d+h\s*)?(?:\d+m\s*)?\d+[smh]\b/u;

function is_label(row: string, cwd: string, home: string): boolean {
  const parts = row
    .replace(CLEAN_MARKS, "")
    .split(/\s+[·•]\s+/)
    .map((p) => p.trim());
  if (parts.length < 2) return FINISHED_TIME.test(row);
  if (parts.some((p) => is_own_folder(p, cwd, home))) return true;
  if (FINISHED_TIME.test(row)) return true;
  const short = parts.every((p) => p.length <= 30 && p.split(/\s+/).length <= 4 && !/[.!?:]$/.test(p));
  // A timed label, or names only ("Build · Scripted Model"), never prose.
  const names = parts.length <= 3 && parts.every((p) => /^[A-Z\d]/.test(p));
  return short && (names || parts.some((p) => DURATION.test(p) || /^done \d/.test(p)));
}

// A name and a version alone: "Claude Code v2.1.3", "OpenCode 1.19.5",
// "pi v0.73.1"; or a version in brackets ending a row: "OpenAI Codex (v0.177.3)".
const VERSION_BANNER = /^[\W_]*[\w .-]{0,30}\s+v?\d+\.\d+\.\d+\S*\s*$|^[\W_]*[\w .-]{0,30}\bv\d+\.\d+\S*\s*$|\(v\d+\.\d+[^)]*\)\s*$/;

const NOISE: RegExp[] = [
  /^[\s│┃|─━═╭╮╰╯┌┐└┘├┤┬┴┼▔▁▏▕▀▄>❯›$#%·•-]*$/,
  // Key hints anywhere in a row of the agent's own.
  /\? for shortcuts|shift\+tab|ctrl\+[a-z]\b/i,
  /esc to (?:cancel|close|go back)|enter to (?:confirm|select|submit|choose)/i,
  /\(enter\)\s*(?:to\s+)?(?:confirm|select|submit)|(?:↑\s*\/?\s*↓|↑↓)\s*(?:to\s+)?(?:navigate|select|move)/i,
  /context (?:left|window)|tokens? (?:used|left)|^\s*\(?\d+(?:\.\d+)?%/i,
  // Shell prompts: "PS C:\src>", "me@box:~/src$", "~/src %", "$", "bash-5.2$",
  // and the line that started the agent: "me@box:~/src$ qwen".
  /^\s*(?:PS [A-Z]:\\|[A-Za-z]:\\.*>)/,
  /^\s*[\w.-]+@[\w.-]+:.*[$#%]\s*$/,
  /^\s*(?:[~/]\S*|[\w.-]+)\s+[%$#>]\s*$/,
  /^\s*(?:(?:[\w.-]+@[\w.-]+(?::\S*)?|[~/…]\S*)\s?[$#%]|\$)\s+\S/,
  /^\s*[\w.@:~/-]{1,40}[$#%]\s*$/,
  // Start-up boxes and their hints.
  /^\s*(?:model|directory|workdir|approval|approvals|sandbox|session|account|provider):\s/i,
  /^\s*\/[\w-]+\s+[-–—]\s/,
  /^\s*(?:\d+\.\s+)?(?:run|use|type) \/\w+ to\b/i,
  // A row that names how to change it: "API Key | qwen3-coder-plus (/model to change)".
  /\(\/[\w-]+ to [\w ]+\)[\s│┃]*$/,
  // Update notices.
  /^\W*update (?:available|successful|installed|complete)\b|\bnew version (?:will be|is) (?:used|available)\b/i,
  // Tips and warnings: "Tip: …", "Tips for getting started:", "Tip Use …", "⚠ …".
  /^[^\w]*tips?(?: for [\w ]{1,30})?(?::|\s+(?=[A-Z"'`]))/i,
  /^\s*(?:[⚠!]|warning:|note:)/i,
];

// ---------------------------------------------------------------- folders

function tilde(path: string, home: string): string {
  if (!home || home === "/") return path;
  const h = home.replace(/\/+$/, "");
  return path === h ? "~" : path.startsWith(`${h}/`) ? `~${path.slice(h.length)}` : path;
}

const letters = (s: string) => (s.match(/[A-Za-z]/g)?.length ?? 0) >= 3;

// A row naming the pane's own folder, as agents' footers do: "~/proj
// (main*)", "/tmp/proj:master".
function is_own_folder(row: string, cwd: string, home: string): boolean {
  const c = cwd.replace(/\/+$/, "");
  if (!c) return false;
  const t = row.trim();
  return [c, tilde(c, home)].some(
    (f) => t === f || (/^[\s:(]/.test(t.slice(f.length)) && t.startsWith(f) && !letters(t.slice(f.length).replace(/\(.*?\)|^:\S*/g, ""))),
  );
}

// ---------------------------------------------------------------- cleaning

const CLEAN_MARKS = /^[\s⏺●✻✽✶✳✢✦·*•◐◓◑◒⎿└├─>❯›▣#\u2801-\u28FF]+/u;
const INTERRUPT_HINT = /\s*\((?:\d+[smh][^)]*)?esc(?:ape)? (?:to )?(?:interrupt|cancel)[^)]*\)/gi;
// The time a task has taken, with its token count: "(12s · ↑ 1.2k tokens)".
const ELAPSED = /\s*\((?:\d+h\s*)?(?:\d+m\s*)?\d+[smh]\b[^)]*\)\s*$/;
const CANCEL_HINT = /[\s·,]*\besc to cancel,?\s*\d+s\b/gi;

function clean(row: string): string {
  return row
    .replace(/[│┃]/g, " ")
    .replace(CLEAN_MARKS, "")
    // A spinner's dot frame, set apart from the words.
    .replace(/^\.\s{2,}/, "")
    .replace(INTERRUPT_HINT, "")
    .replace(CANCEL_HINT, "")
    .replace(ELAPSED, "")
    .replace(/\s+/g, " ")
    .trim();
}

const HINT_ONLY_START = /^\W*(?:esc(?:ape)? (?:to )?interrupt|to interrupt|interrupt|esc to cancel|\(?\d+[smh]\b)/i;

// A logo drawn in block elements, double lines or Braille art, with what
// stands beside it.
const count = (row: string, re: RegExp) => row.match(re)?.length ?? 0;
const HALF_BLOCK_RULE = /^\s*([\u2580-\u259F])\1*\s*$/u;
const is_logo = (row: string) =>
  !HALF_BLOCK_RULE.test(row) &&
  (/^\s*[\u2580-\u259F]/u.test(row) ||
    (count(row, /[\u2580-\u259F]/gu) >= 2 && count(row, /[\u2550-\u256C\u2580-\u259F]/gu) >= 6) ||
    /[\u2800-\u28FF]{6}/u.test(row));

// A program's banner: its logo, or its name and version.
const is_banner = (row: string) => is_logo(row) || VERSION_BANNER.test(row);

// A logo drawn in signs over several rows ("@@@@@@  *@@@  @@@@@@").
const is_sign_art = (row: string | undefined) => row !== undefined && !/[A-Za-z0-9]/.test(row) && count(row, /[@#%&]/g) >= 6;
const is_banner_at = (rows: string[], i: number) =>
  is_banner(rows[i].replace(FRAME_SIDES, "")) || (is_sign_art(rows[i]) && (is_sign_art(rows[i - 1]) || is_sign_art(rows[i + 1])));

export function is_chrome(row: string, cwd = "", home = ""): boolean {
  const bare = row.replace(FRAME_SIDES, "");
  return (
    is_banner(bare) ||
    NOISE.some((re) => re.test(bare)) ||
    Object.values(PROGRAM_WORDS).some((re) => re.test(bare)) ||
    HINT_ONLY_START.test(bare) ||
    HINT_ROW.test(words_of(bare).trim()) ||
    is_footer(bare, cwd, home) ||
    is_label(bare, cwd, home) ||
    is_own_folder(clean(bare), cwd, home)
  );
}

// ---------------------------------------------------------------- the transcript

// What a program shows at start (its logo or banner, tips, hints, notices)
// stands between its banner and the user's first prompt: with no prompt
// after the latest banner, nothing above the input box is the agent's doing.
function transcript(rows: string[]): string[] {
  let banner = -1;
  for (let i = rows.length - 1; i >= 0 && banner < 0; i--) if (is_banner_at(rows, i)) banner = i;
  if (banner < 0) return rows;
  const prompt = rows.findIndex((r, i) => i > banner && PROMPT_ECHO.test(r));
  return prompt < 0 ? [] : rows.slice(prompt);
}

// The rows above the input box, and whether a prompt of the user's stands
// in the conversation there (an agent started with its task on its command
// line shows it so).
export function above_input_box(rows: string[]): string[] {
  const box = input_box(rows);
  return box ? rows.slice(0, box.top) : rows;
}

export function shows_prompt(above: string[]): boolean {
  return transcript(above).some((r) => PROMPT_ECHO.test(r));
}

// A tip or a warning wrapped onto the next row: that row starts under its
// words.
const TIP = /^([^\w]*)(?:tips?|warning|note)\b|^(\s*[⚠!]\s*)/i;
const LIST_ITEM = /^\s*(?:\d+[.)]|[-•*])\s+\S/;

function is_tip_tail(rows: string[], i: number): boolean {
  // The items listed under a tips heading.
  for (let j = i; j >= 0 && LIST_ITEM.test(rows[j]); j--) if (j > 0 && TIP.test(rows[j - 1]) && /:\s*$/.test(rows[j - 1])) return true;
  const tip = i > 0 ? TIP.exec(rows[i - 1]) : null;
  if (!tip) return false;
  const indent = rows[i].length - rows[i].trimStart().length;
  return indent >= (tip[1] ?? tip[2]).length && !CLEAN_MARKS.test(rows[i].trimStart());
}

// A row a program wrapped goes on from the row above it: that row has
// words and no end mark, and this one starts at its words' column.
const indent_of = (row: string) => row.length - row.replace(CLEAN_MARKS, "").length;
const WRAP_ROWS = 6;

function line_head(rows: string[], i: number, cwd: string, home: string): number {
  let head = i;
  for (let n = 0; n < WRAP_ROWS && head > 0; n++) {
    const above = rows[head - 1].replace(FRAME_SIDES, "");
    const row = rows[head].replace(FRAME_SIDES, "");
    if (is_blank_row(above) || /[.!?:;…]\s*$/.test(above) || is_chrome(above, cwd, home)) break;
    if (CLEAN_MARKS.test(row.trimStart()) || indent_of(row) !== indent_of(above) || is_choice_row(row)) break;
    head--;
  }
  return head;
}

// The words of the line row i ends, from the row it starts on.
function line_text(rows: string[], i: number, cwd: string, home: string): string {
  const head = line_head(rows, i, cwd, home);
  return clean(
    rows
      .slice(head, i + 1)
      .map((r) => r.replace(FRAME_SIDES, ""))
      .join(" "),
  );
}

// ---------------------------------------------------------------- dialogs

// A dialog is told by its question: the nearest row above its first choice
// that asks ("Allow execution of [Shell]?"), passing over what it shows (the
// command, "Reason: …" and other labelled rows); or by its title
// ("Permission required") with the rows that say what it is about.
const LABELLED = /^[A-Z]\w*(?: \w+)?:\s/;
const DIALOG_ROWS = 12;
const SUBJECT_ROWS = 2;

// Choices drawn as boxes one on another, picked with the keys a row under
// them names: the row of words above the boxes asks.
const BOX_ROW = /^\s*[│┃║]/u;

function boxed_menu_heading(rows: string[], cwd: string, home: string): string {
  let j = last_index(rows, (r) => is_hint_row(words_of(r).trim(), undefined)) - 1;
  while (j >= 0 && rows[j].trim() === "") j--;
  if (j < 0 || !is_rule(rows[j])) return "";
  while (j >= 0 && (is_rule(rows[j]) || BOX_ROW.test(rows[j]))) j--;
  while (j >= 0 && is_blank_row(rows[j])) j--;
  return j >= 0 && !is_chrome(rows[j], cwd, home) ? line_text(rows, j, cwd, home) : "";
}

function dialog_question(rows: string[], cwd: string, home: string): string {
  const bare = rows.map((r) => r.replace(FRAME_SIDES, ""));
  const title = last_index(bare, (r) => DIALOG_TITLE.test(words_of(r).trim()));
  if (title >= 0) {
    const subject = bare
      .slice(title + 1)
      .filter((r) => !is_blank_row(r))
      .slice(0, SUBJECT_ROWS)
      .filter((r) => !is_choice_row(r) && !HINT_ROW.test(words_of(r).trim()) && !is_footer(r, cwd, home));
    return [words_of(bare[title]), ...subject].map(clean).filter((t) => t !== "").join(" · ");
  }
  const first = bare.findIndex((r, i) => is_choice_row(r) && !QUESTION_ROW.test(r) && has_menu(bare.slice(i, i + 5)));
  if (first < 0) return boxed_menu_heading(rows, cwd, home);
  for (let i = first - 1; i >= 0 && first - i <= DIALOG_ROWS; i--) {
    const q = words_of(bare[i]).trim();
    if (QUESTION_ROW.test(q) && !LABELLED.test(q) && letters(q)) return line_text(bare, i, cwd, home);
  }
  return "";
}

// ---------------------------------------------------------------- spinners

// A spinner counting tokens as they come down: the answer is streaming in,
// and its last row says more than the spinner's words.
const STREAMING = /↓\s*[\d.]+k?\s*tokens?/i;

// A row that shows the agent at work: its interrupt or cancel hint, a
// Braille spinner in front, or a spinner's mark before a few words that
// trail off ("✽ Ebbing…", "· Thinking...").
const WORK_ROW = /esc (?:to )?interrupt|esc(?:ape)? to cancel|^\s*[\u2801-\u28FF]\s/iu;
const SPINNER_LABEL = /^\s*[✻✽✶✳✢·*•◐◓◑◒✦]\s+[^()]{1,60}?(?:…|\.{3})(?:\s*\([^)]*\))?\s*$/u;

const is_work_row = (row: string) => WORK_ROW.test(row) || SPINNER_LABEL.test(row);
const ONE_WORD = /^[\w'-]+(?:…|\.{3})?$/u;

function first_text(text: string): string {
  return text.slice(0, ACTIVITY_MAX);
}

export interface ActivityOptions {
  // The spinner's words on this pane change while nothing else does: they
  // are its jokes, never what it does.
  spinnerJokes?: boolean;
}

// The user's prompt, as the transcript shows it, right above the spinner:
// the agent has said nothing of this turn yet, and works on that prompt.
function prompt_above(rows: string[], i: number, cwd: string, home: string): string {
  let j = i - 1;
  while (j >= 0 && (is_blank_row(rows[j]) || is_chrome(rows[j], cwd, home))) j--;
  for (let k = j; k >= 0 && j - k < WRAP_ROWS; k--) {
    if (PROMPT_ECHO.test(rows[k])) return clean(rows.slice(k, j + 1).join(" "));
    if (is_blank_row(rows[k]) || CLEAN_MARKS.test(rows[k].trimStart())) break;
  }
  return "";
}

// A spinner in front of the message being written: the message goes on
// under it at its words' column, and its last row is the newest.
function message_under(rows: string[], i: number, cwd: string, home: string): string {
  const column = indent_of(rows[i]);
  let last = -1;
  for (let j = i + 1; j < rows.length; j++) {
    if (is_blank_row(rows[j])) continue;
    if (indent_of(rows[j]) !== column || CLEAN_MARKS.test(rows[j].trimStart())) break;
    last = j;
  }
  if (last < 0 || is_chrome(rows[last], cwd, home)) return "";
  const text = line_text(rows, last, cwd, home);
  return letters(text) ? text : "";
}

// The spinner row's words, or what stands for them: the answer streaming
// in, the prompt the agent has not answered yet, the task above a row of
// hints. Empty when the row says nothing.
function work_text(rows: string[], i: number, cwd: string, home: string, jokes: boolean): string {
  const row = rows[i];
  const message = message_under(rows, i, cwd, home);
  if (message) return message;
  const prompt = prompt_above(rows, i, cwd, home);
  if (prompt && letters(prompt)) return prompt;
  if (jokes) return "";
  let text = row;
  // A row holding only the hint: the task is written on the row above.
  if (HINT_ONLY_START.test(row.trim())) {
    if (i === 0 || is_chrome(rows[i - 1], cwd, home)) return "";
    text = rows[i - 1];
  } else if (STREAMING.test(row)) {
    let j = i - 1;
    while (j >= 0 && is_blank_row(rows[j])) j--;
    const answer = j >= 0 && !PROMPT_ECHO.test(rows[j]) ? line_text(rows, j, cwd, home) : "";
    if (letters(answer) && !is_chrome(rows[j], cwd, home)) return answer;
  }
  // Hints drawn at the row's far side, after the task, are no part of it.
  const parts = text.split(/\s{3,}/);
  const task = parts.findIndex((p) => letters(p));
  text = parts.filter((p, k) => k <= task || !is_chrome(p, cwd, home)).join("   ");
  let cleaned = clean(text);
  const open = cleaned.lastIndexOf("(");
  if (open >= 0 && !cleaned.slice(open).includes(")")) cleaned = cleaned.slice(0, open).trim();
  return letters(cleaned) && !is_chrome(cleaned, cwd, home) ? cleaned : "";
}

// The words of the spinner row on these rows, for telling jokes that
// change while nothing else does: with the rest of the rows.
export function spinner_words(all: string[]): { words: string; rest: string } | undefined {
  const rows = above_input_box(screen_rows(all));
  const i = last_index(rows, is_work_row);
  if (i < 0) return undefined;
  const words = clean(rows[i]).replace(/[\d\s.…]+/g, " ").trim();
  return { words, rest: rows.filter((_, k) => k !== i).join("\n") };
}

// One line that says what the agent is doing, from the rows of its screen.
export function activity_line(all: string[], cwd = "", home = "", options: ActivityOptions = {}): string {
  // The input box and what stands under it are the agent's own.
  const above = above_input_box(screen_rows(all));
  const question = dialog_question(above, cwd, home);
  if (question) return first_text(question);
  const rows = transcript(above);
  // A spinner's word alone ("Working...", "Thinking...") says no more than
  // the state: what stands above it, the answer coming in, says more.
  let spinner = "";
  for (let i = rows.length - 1; i >= 0; i--) {
    if (!is_work_row(rows[i])) continue;
    const text = work_text(rows, i, cwd, home, options.spinnerJokes ?? false);
    if (text && !ONE_WORD.test(text)) return first_text(text);
    spinner = text;
    if (text || !HINT_ONLY_START.test(rows[i].trim())) break;
  }
  // A dialog is told by its question, not by its choices.
  const menu = has_menu(rows.map((r) => r.replace(FRAME_SIDES, "")));
  for (let i = rows.length - 1; i >= 0; i--) {
    const row = rows[i];
    if (is_blank_row(row) || is_work_row(row) || is_chrome(row, cwd, home) || is_tip_tail(rows, i)) continue;
    if (menu && is_choice_row(row.replace(FRAME_SIDES, ""))) continue;
    const text = line_text(rows, i, cwd, home);
    if (letters(text) && !is_chrome(text, cwd, home)) return first_text(text);
  }
  return first_text(spinner);
}
