// The activity line: what an agent is doing, read from the shape of its
// screen, the same for every program. The input box and everything under it,
// rows that only echo typing, key hints, footers of models, modes and counts,
// banners and what a program shows at start, tips and warnings are chrome;
// the transcript above the input box and a dialog's question are the agent's
// doing: told by shape, not by any program's own words.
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
  screen_rows,
  cursor_menu_at,
  cursor_menu_top,
  is_waiting_row,
  unframe,
} from "./rules";

export const ACTIVITY_MAX = 90;

function last_index(rows: string[], test: (row: string, i: number) => boolean): number {
  for (let i = rows.length - 1; i >= 0; i--) if (test(rows[i], i)) return i;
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
// Counts, sizes and rates: "↑24 ↓16", "0.0%/128k", "2.1K tokens used", "98%
// context left", "~28 tokens", "37.3 tok/s", "195 B", "(auto)".
const COUNT = String.raw`(?:(?:[↑↓~]\s*)?(?:[\d.,]+|—)\s*(?:[kKmMgG]?[bB]|[kKmMbB])?%?(?:\/[\d.,]+\s*[kKmM]?)?(?:\s+(?:tokens?|tok\/s|tokens?\/s|t\/s|context)(?:\s+(?:used|left|window))?)?|\((?:auto|[\w-]+)\))`;
const COUNT_PART = new RegExp(String.raw`^${COUNT}(?:\s+${COUNT})*$`);
// A mode and whether it is on: "manual mode on", "⏸ manual mode on".
const MODE_PART = /^[\W]*(?:[\w-]+ )?(?:[\w-]+ )?mode(?: on| off)?$/i;
const ISSUES_PART = /^\W*\d+\s+(?:warnings?|errors?|issues?|problems?|notices?)$/i;
// A slash command standing alone ("medium · /effort").
const SLASH_PART = /^\/[\w-]+$/;
// A name of a model, a mode or a setting: a word or two, no sentence
// ("tune: full (auto)"), a mark in front.
const NAME_PART = /^(?:\([\w -]+\) )?[^\w\s]?\s?[\w.@/:-]+(?: [\w.@/:-]+){0,2}(?: \([\w -]+\))?$/u;
// A value a statistics row gives: a count, a time, a share with its note,
// an id, counts by name ("total=80 input=48").
const VALUE = String.raw`(?:${COUNT}|(?:\d+h\s*)?(?:\d+m\s*)?[\d.]+(?:ms|s|m|h)(?:\s*\([\d.]+%\))?|[\d.]+%(?:\s*\([^)]{1,30}\))?|[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}|\w+=[\d.]+)`;
const VALUE_PART = new RegExp(String.raw`^${VALUE}(?:\s+${VALUE})*$`, "i");
// A label and its values: "Tokens: 20", "Wall Time: 30.0s", "Token usage:
// total=80 input=48 output=32".
const STAT_PART = new RegExp(
  String.raw`^[^\w\s]?\s?[A-Za-z][\w .-]{0,30}(?::\s*${VALUE}(?:\s+${VALUE})*|\s+(?:\d+h\s*)?(?:\d+m\s*)?[\d.]+(?:ms|s|m|h)|\s+[\d.]+%)$`,
  "i",
);

function footer_parts(row: string): string[] {
  return row
    .split(/\s*[·•|│┃]\s*|\s{2,}|(?=⚠)/)
    .map((p) => p.trim())
    .filter((p) => p !== "");
}

const SIGN_PART = (p: string) =>
  is_hint_part(p) ||
  COUNT_PART.test(p) ||
  VALUE_PART.test(p) ||
  STAT_PART.test(p) ||
  MODE_PART.test(p) ||
  ISSUES_PART.test(p) ||
  SLASH_PART.test(p);

// A footer or a row of statistics: key hints, modes, counts, values and
// names only, one of them a hint, a mode, a count or the pane's folder ("⏸
// manual mode on · esc to interrupt", "↑24 ↓16 0.0%/128k (auto)
// mock-model", "GPT-6-Sol medium · /effort", "~/proj ⊦main   ◉ Agent CLI",
// "Wall Time:   30.0s", "gemini-pro   4   48   0   32").
function is_footer(row: string, cwd: string, home: string): boolean {
  const parts = footer_parts(row);
  const folder = (p: string) => is_own_folder(p, cwd, home);
  if (!parts.length || !parts.some((p) => SIGN_PART(p) || folder(p))) return false;
  return parts.every((p) => SIGN_PART(p) || NAME_PART.test(p) || folder(p));
}

// A label of parts apart by dots: "Build · Mock Model · 1.2s", "GPT-6-Sol
// medium · ~/proj · SLOW please work a while" (with the pane's folder), "✻
// Brewed for 0s · done 6:21 PM".
const DURATION = /^(?:\d+h\s*)?(?:\d+m\s*)?[\d.]+(?:ms|s|m|h)$/;
const FINISHED_TIME = /^[^\w]*[A-Z][a-zé]+ed for (?:[a-z]+ ){0,3}<?(?:\d+h\s*)?(?:\d+m\s*)?\d+[smh]\b/u;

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
  // A conversation's id ending a row: how to resume it ("--resume 4f6dfabd-…",
  // "-s ses_d7e851e0effeg5wx0zsWCFqV7y").
  /\b[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}\W{0,2}$/i,
  /\s(?=(?:[\w-]*\d){4})[\w-]{20,}\W{0,2}$/,
  // Key hints anywhere in a row of the agent's own.
  /shift\+tab|ctrl\+[a-z]\b/i,
  /esc to (?:cancel|close|go back)|enter to (?:confirm|select|submit|choose)/i,
  /\(enter\)\s*(?:to\s+)?(?:confirm|select|submit)|(?:↑\s*\/?\s*↓|↑↓)\s*(?:to\s+)?(?:navigate|select|move)/i,
  /^\s*\(?\d+(?:\.\d+)?%/,
  // Shell prompts: "PS C:\src>", "me@box:~/src$", "~/src %", "$", "bash-5.2$",
  // and the line that started the agent: "me@box:~/src$ qwen".
  /^\s*(?:PS [A-Z]:\\|[A-Za-z]:\\.*>)/,
  /^\s*[\w.-]+@[\w.-]+:.*[$#%]\s*$/,
  /^\s*(?:[~/]\S*|[\w.-]+)\s+[%$#>]\s*$/,
  /^\s*(?:(?:[\w.-]+@[\w.-]+(?::\S*)?|[~/…]\S*)\s?[$#%]|\$)\s+\S/,
  /^\s*[\w.@:~/-]{1,40}[$#%]\s*$/,
  // Start-up boxes and their hints.
  /^\s*\/[\w-]+\s+[-–—]\s/,
  /^\s*(?:\d+\.\s+)?(?:run|use|type) \/\w+ to\b/i,
  // A row that names how to change it: "API Key | qwen3-coder-plus (/model to change)".
  /\(\/[\w-]+ to [\w ]+\)[\s│┃]*$/,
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
// (main*)", "/tmp/proj:master", "/tmp/proj [⎇ main%]", "/tmp/proj ⊦main".
const FOLDER_EXTRAS = /\(.*?\)|\[.*?\]|^:\S*|[^\w\s.~/-]\s*[\w./-]+/gu;

function is_own_folder(row: string, cwd: string, home: string): boolean {
  const c = cwd.replace(/\/+$/, "");
  if (!c) return false;
  const t = row.trim();
  return [c, tilde(c, home)].some(
    (f) => t === f || (/^[\s:(]/.test(t.slice(f.length)) && t.startsWith(f) && !letters(t.slice(f.length).replace(FOLDER_EXTRAS, ""))),
  );
}

// ---------------------------------------------------------------- cleaning

const CLEAN_MARKS = /^[\s⏺●✻✽✶✳✢✦·*•◐◓◑◒◎◉○⎿└├─>❯›▸▹►▣#✓✔✗✘⊶⊷⚒\u2801-\u28FF]+/u;
const INTERRUPT_HINT = /\s*\((?:\d+[smh][^)]*)?esc(?:ape)? (?:to )?(?:interrupt|cancel)[^)]*\)/gi;
// The time a task has taken, with its token count: "(12s · ↑ 1.2k tokens)".
const ELAPSED = /\s*\((?:\d+h\s*)?(?:\d+m\s*)?\d+[smh]\b[^)]*\)\s*$/;
const CANCEL_HINT = /[\s·,]*\besc to cancel,?\s*\d+s\b/gi;

// A clock time drawn at a row's far side: when it was sent.
const SENT_AT = /\s{3,}\d{1,2}:\d{2}(?::\d{2})?\s*$/;

function clean(row: string): string {
  return row
    .replace(/[│┃]/g, " ")
    .replace(SENT_AT, "")
    .replace(CLEAN_MARKS, "")
    // A spinner's dot frame, set apart from the words.
    .replace(/^\.{1,3}\s+(?=\S)/, "")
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
// Told whether the conversation has begun: before it, only a task the agent
// was started with is its doing; after it, all but what it showed at its
// start (`opening`), also where the program does not echo the prompt in a
// shape of its own.
function transcript(rows: string[], options: ActivityOptions = {}): string[] {
  let banner = -1;
  for (let i = rows.length - 1; i >= 0 && banner < 0; i--) if (is_banner_at(rows, i)) banner = i;
  const prompt = rows.findIndex((r, i) => i > banner && PROMPT_ECHO.test(r));
  if (prompt >= 0 && banner >= 0) return rows.slice(prompt);
  if (options.conversing === false) return prompt < 0 ? [] : rows.slice(prompt);
  if (options.conversing === undefined) return banner < 0 ? rows : [];
  const opening = options.opening;
  const after = rows.slice(banner + 1);
  return opening?.size ? after.map((r) => (opening.has(opening_key(r)) ? "" : r)) : after;
}

// A row as the start-up's rows are kept: its words, without marks or frame.
const opening_key = (row: string) => clean(row.replace(FRAME_SIDES, ""));

// The rows above the input box that start-up shows, kept to be told apart
// from the conversation once the user sends a prompt.
export function opening_rows(all: string[]): string[] {
  return above_input_box(screen_rows(all))
    .map(opening_key)
    .filter(letters);
}

// The rows above the input box, and whether a prompt of the user's stands
// in the conversation there (an agent started with its task on its command
// line shows it so).
export function above_input_box(rows: string[]): string[] {
  const box = input_box(rows);
  if (!box) return rows;
  const draft = typed_draft(rows.slice(box.top, box.bottom + 1));
  let top = draft ? completions_top(rows, box.top, draft) : box.top;
  if (top === box.top && top > 0 && box_notice(rows[top - 1], rows[top])) top--;
  return rows.slice(0, top);
}

// A notice the program sets against the input box's top edge, flush with
// its right end, but for a margin ("tmux focus-events off · add … for
// focus tracking").
const NOTICE_INDENT = 8;
const NOTICE_MARGIN = 3;

function box_notice(row: string, edge: string): boolean {
  const text = row.trimEnd();
  const indent = text.length - text.trimStart().length;
  return indent >= NOTICE_INDENT && is_rule(edge) && Math.abs(text.length - edge.trimEnd().length) <= NOTICE_MARGIN;
}

// Where a menu of completions over the input box starts: right against it,
// or a few blank rows up when its choices show as a menu (a cursor on one,
// or several).
const MENU_GAP = 4;

function completions_top(rows: string[], boxTop: number, draft: string): number {
  let gap = boxTop;
  while (gap > 0 && boxTop - gap < MENU_GAP && is_blank_row(rows[gap - 1])) gap--;
  let top = gap;
  while (top > 0 && completes(rows[top - 1], draft)) top--;
  const menu = gap - top >= 2 || (top < gap && /^\s*[>❯›→▸▶]/u.test(rows[top].replace(FRAME_SIDES, "")));
  if (top === gap || (gap < boxTop && !menu)) return boxTop;
  return top;
}

// The words typed into the input box, not sent: what follows its prompt mark.
const DRAFT_ROW = /^[>❯›]\s+(\S.*)$/u;

function typed_draft(box: string[]): string {
  for (const row of box) {
    const m = DRAFT_ROW.exec(row.replace(FRAME_SIDES, ""));
    if (m) return m[1].trim();
  }
  return "";
}

// A menu of completions stands against the input box: its rows begin with
// the sign the draft begins with ("/", "@") or with the draft's first word.
function completes(row: string, draft: string): boolean {
  const words = words_of(row.replace(FRAME_SIDES, "")).trim();
  if (!words) return false;
  const sign = /^[^\w\s]/u.test(draft) ? draft[0] : "";
  return sign ? words.startsWith(sign) : words.toLowerCase().startsWith(draft.split(/\s+/)[0].toLowerCase());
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
  const bottom = j;
  while (j >= 0 && (is_rule(rows[j]) || BOX_ROW.test(rows[j]))) j--;
  // A rule over a hint alone (an input box's edge) holds no choices.
  if (!rows.slice(j + 1, bottom).some((r) => BOX_ROW.test(r))) return "";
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
  const listed = bare.findIndex((r, i) => is_choice_row(r) && !QUESTION_ROW.test(r) && has_menu(bare.slice(i, i + 5)));
  // The dialog asks at the bottom: of two menus, the lower.
  const framed = rows.map(unframe);
  const cursor = last_index(framed, (_, i) => cursor_menu_at(framed, i));
  const aligned = cursor < 0 ? -1 : cursor_menu_top(framed, cursor);
  const first = Math.max(listed, aligned);
  if (first < 0) return boxed_menu_heading(rows, cwd, home);
  for (let i = first - 1; i >= 0 && first - i <= DIALOG_ROWS; i--) {
    const q = words_of(bare[i]).trim();
    if (QUESTION_ROW.test(q) && !LABELLED.test(q) && letters(q)) return line_text(bare, i, cwd, home);
  }
  // No question: the menu's heading asks ("Choose how you want to use it.").
  for (let i = first - 1; i >= 0 && first - i <= HEADING_ROWS; i--) {
    if (is_blank_row(bare[i])) continue;
    return letters(bare[i]) && !is_chrome(bare[i], cwd, home) && !is_choice_row(bare[i]) ? line_text(bare, i, cwd, home) : "";
  }
  return "";
}

const HEADING_ROWS = 3;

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
  // The answer was seen coming in above the spinner while its words stayed:
  // its newest line is the activity, whatever the spinner says meanwhile.
  streaming?: boolean;
  // Whether the conversation has begun: the user spoke to the agent since it
  // started (a prompt, keys, an answer), or it works on a task it was
  // started with (not known: the screen alone tells start-up from
  // conversation).
  conversing?: boolean;
  // The rows the agent showed before it (opening_rows).
  opening?: ReadonlySet<string>;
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

// The answer coming in right above the spinner: its newest line. A word
// alone says no more than the spinner, unless the spinner counts the
// answer's tokens coming down.
function answer_above(rows: string[], i: number, cwd: string, home: string): string {
  const j = row_above(rows, i);
  if (j < 0 || PROMPT_ECHO.test(rows[j]) || is_work_row(rows[j]) || is_chrome(rows[j], cwd, home)) return "";
  const answer = line_text(rows, j, cwd, home);
  return letters(answer) && (STREAMING.test(rows[i]) || !ONE_WORD.test(answer)) ? answer : "";
}

function row_above(rows: string[], i: number): number {
  let j = i - 1;
  while (j >= 0 && is_blank_row(rows[j])) j--;
  return j;
}

// The row of the spinner's words: a row holding only its hint ("(5s · esc
// to cancel)") stands under them, the words wrapped apart from it in a
// narrow pane, or the task written above its hint.
function spinner_row(rows: string[], i: number, cwd: string, home: string): number {
  if (i <= 0 || !HINT_ONLY_START.test(rows[i].trim())) return i;
  return is_blank_row(rows[i - 1]) || is_chrome(rows[i - 1], cwd, home) ? -1 : i - 1;
}

// The spinner row's words, or what stands for them: the answer streaming
// in, the prompt the agent has not answered yet, the task above a row of
// hints. Empty when the row says nothing.
function work_text(rows: string[], at: number, cwd: string, home: string, options: ActivityOptions): string {
  const i = spinner_row(rows, at, cwd, home);
  if (i < 0) return "";
  const row = rows[i];
  const message = message_under(rows, i, cwd, home);
  if (message) return message;
  const prompt = prompt_above(rows, i, cwd, home);
  if (prompt && letters(prompt)) return prompt;
  // While the answer comes in, the spinner's words are a sign of work, as
  // its marks are: the answer's newest line says what it does.
  const answer = options.streaming || STREAMING.test(row) ? answer_above(rows, i, cwd, home) : "";
  if (answer) return answer;
  // A spinner before a footer's words: the model and its counts.
  if (options.spinnerJokes || is_footer(row.replace(FRAME_SIDES, ""), cwd, home)) return "";
  let text = row;
  // Hints drawn at the row's far side, after the task, are no part of it.
  const parts = text.split(/\s{3,}/);
  const task = parts.findIndex((p) => letters(p));
  text = parts.filter((p, k) => k <= task || !is_chrome(p, cwd, home)).join("   ");
  let cleaned = clean(text);
  const open = cleaned.lastIndexOf("(");
  if (open >= 0 && !cleaned.slice(open).includes(")")) cleaned = cleaned.slice(0, open).trim();
  return letters(cleaned) && !is_chrome(cleaned, cwd, home) ? cleaned : "";
}

// The spinner on these rows, for telling what changes while it turns: its
// words, the rest of the rows, and the row right above it (where the answer
// comes in).
export function spinner_words(all: string[]): { words: string; rest: string; above: string } | undefined {
  const rows = above_input_box(screen_rows(all));
  const i = spinner_row(rows, last_index(rows, is_work_row), "", "");
  if (i < 0) return undefined;
  const words = clean(rows[i]).replace(/[\d\s.…]+/g, " ").trim();
  const above = row_above(rows, i);
  return { words, rest: rows.filter((_, k) => k !== i).join("\n"), above: above < 0 ? "" : rows[above].trim() };
}

// One line that says what the agent is doing, from the rows of its screen.
export function activity_line(all: string[], cwd = "", home = "", options: ActivityOptions = {}): string {
  // The input box and what stands under it are the agent's own.
  const above = above_input_box(screen_rows(all));
  const question = dialog_question(above, cwd, home);
  if (question) return first_text(question);
  // Before the conversation, what the agent waits for asks too.
  const waiting = options.conversing === false ? last_index(above, is_waiting_row) : -1;
  if (waiting >= 0) return first_text(line_text(above, waiting, cwd, home));
  const rows = transcript(above, options);
  // A spinner's word alone ("Working...", "Thinking...") says no more than
  // the state: what stands above it, the answer coming in, says more.
  let spinner = "";
  for (let i = rows.length - 1; i >= 0; i--) {
    if (!is_work_row(rows[i])) continue;
    const text = work_text(rows, i, cwd, home, options);
    if (text && !ONE_WORD.test(text)) return first_text(text);
    spinner = text;
    if (text || !HINT_ONLY_START.test(rows[i].trim())) break;
  }
  // A dialog is told by its question, not by its choices.
  const menu = has_menu(rows.map((r) => r.replace(FRAME_SIDES, "")));
  const panels = panel_rows(rows, cwd, home);
  let chromeBelow = false;
  for (let i = rows.length - 1; i >= 0; i--) {
    const row = rows[i];
    if (is_blank_row(row)) continue;
    // What leads into chrome ("To resume this session, run:") is chrome.
    const leadIn: boolean = chromeBelow && LEAD_IN.test(row);
    chromeBelow = is_work_row(row) || is_chrome(row, cwd, home) || is_tip_tail(rows, i) || panels.has(i) || leadIn;
    if (chromeBelow) continue;
    if (menu && is_choice_row(row.replace(FRAME_SIDES, ""))) continue;
    const text = line_text(rows, i, cwd, home);
    if (letters(text) && !is_chrome(text, cwd, home)) return first_text(text);
  }
  return first_text(spinner);
}

const LEAD_IN = /:[\s│┃]*$/u;

// ---------------------------------------------------------------- panels

// A box of statistics, as programs show at their end ("Wall Time:  30.0s",
// a table of counts by model), a third of its rows or more: none of its rows
// says what the agent does.
const BOX_TOP = /^\s*[╭┌╔][─━═]{8,}/u;
const BOX_BOTTOM = /^\s*[╰└╚][─━═]{8,}/u;
const PANEL_ROWS = 3;

function panel_rows(rows: string[], cwd: string, home: string): Set<number> {
  const out = new Set<number>();
  // A box whose top has scrolled off the screen (a narrow pane) starts at
  // the screen's first row.
  const first = rows.findIndex((r) => !is_blank_row(r));
  const cut = first >= 0 && BOX_ROW.test(rows[first]) ? first - 1 : undefined;
  for (let top = cut ?? 0; top < rows.length; top++) {
    if (top !== cut && !BOX_TOP.test(rows[top])) continue;
    let bottom = top + 1;
    while (bottom < rows.length && !BOX_BOTTOM.test(rows[bottom]) && !BOX_TOP.test(rows[bottom])) bottom++;
    const inside = rows.slice(top + 1, bottom).map((r) => r.replace(FRAME_SIDES, ""));
    const worded = inside.filter(letters);
    const stats = worded.filter((r) => is_footer(r, cwd, home)).length;
    if (stats >= PANEL_ROWS && stats * 3 >= worded.length) for (let i = top; i <= bottom && i < rows.length; i++) out.add(i);
    top = bottom - 1;
  }
  return out;
}
