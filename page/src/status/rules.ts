// What a pane's title and screen say about the agent in it: pure functions
// over text, shared by the status engine and its tests.
import type { PaneStatus } from "../state/layout_types";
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

const TITLE_AGENTS: [RegExp, string][] = [
  [/^claude( code)?$/i, "claude"],
  [/^opencode$/i, "opencode"],
  [/^(github )?copilot( cli)?$/i, "copilot"],
];

export function agent_from_title(raw: string): string | undefined {
  const t = strip_title_marks(raw);
  if (is_path_like(t)) return undefined;
  return TITLE_AGENTS.find(([re]) => re.test(t))?.[1];
}

const BRAILLE_START = /^\s*[\u2800-\u28FF]/u;

// After the program's name, what a title adds of its own: nothing when it
// only names the program ("Kilo CLI"), the rest after a separator ("Kilo CLI
// | Fix the parser"), else undefined (the name starts words of the task's).
const AFTER_NAME = /^(?:\s+(?:cli|code))?\s*(?:$|[|·:–—-]\s+)/i;

function after_program_name(t: string, own: string[]): string | undefined {
  const lower = t.toLowerCase();
  for (const name of [...own].sort((a, b) => b.length - a.length)) {
    if (!lower.startsWith(name)) continue;
    const m = AFTER_NAME.exec(t.slice(name.length));
    if (m) return t.slice(name.length + m[0].length).trim();
  }
  return undefined;
}

// The title shown for a pane: empty when it only names the program or a
// folder. `names` are the agent's id, name and command.
export function display_title(raw: string, names: (string | undefined)[]): { title: string; titleSpinning: boolean } {
  if (is_shell_program_title(raw)) return { title: "", titleSpinning: false };
  const t = strip_title_marks(raw);
  const own = names.filter((n): n is string => !!n).map((n) => n.toLowerCase());
  const title = is_path_like(t) ? "" : (after_program_name(t, own) ?? t);
  return { title, titleSpinning: BRAILLE_START.test(raw) };
}

const BANNERS: [RegExp, string][] = [
  [/Claude Code v\d+\.\d+/, "claude"],
  [/>_ OpenAI Codex \(v\d/, "codex"],
  [/Gemini CLI v?\d/i, "gemini"],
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

// An agent's own state report: a status, "release", "error" or undefined
// when unknown. Codex clears its report when it quits, and reports a turn
// that ended in an error (its usage limit) as "error": the screen says why.
export function reported_state(value: string): PaneStatus | "release" | "error" | undefined {
  const v = value.trim().toLowerCase();
  if (v === "release" || v === "clear") return "release";
  if (v === "error") return "error";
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

// A rule across the screen: the edge of an input box, which tells the box
// from the question the agent wrote above it.
export const is_rule = (row: string) => RULE_TOP.test(row) || RULE_BOTTOM.test(row);

// The last `n` rows with words, and the rules among them.
function last_rows_with_rules(rows: string[], n: number): string[] {
  const kept = rows.filter((r) => !is_blank_row(r) || is_rule(r));
  let from = kept.length;
  for (let words = 0; from > 0 && words < n; ) if (!is_rule(kept[--from])) words++;
  return kept.slice(from);
}

// A scroll bar drawn down the screen's right side, a column of blocks set
// apart from the words at the end of rows, is no part of any row.
const SCROLL_BAR_END = /\s{2}[\u2580-\u259F]$/u;
const SCROLL_BAR_ROWS = 3;

// At the screen's edge (its widest rows' end) or where several rows end so.
function without_scroll_bar(rows: string[]): string[] {
  const ends = new Map<number, number>();
  for (const r of rows) if (SCROLL_BAR_END.test(r)) ends.set(r.length, (ends.get(r.length) ?? 0) + 1);
  if (!ends.size) return rows;
  const edge = Math.max(...rows.map((r) => r.length));
  const bar = (r: string) => SCROLL_BAR_END.test(r) && (r.length === edge || (ends.get(r.length) ?? 0) >= SCROLL_BAR_ROWS);
  return rows.map((r) => (bar(r) ? r.slice(0, -1).trimEnd() : r));
}

// A side panel drawn beside the transcript (a session's title, its counts,
// the model's costs): rows whose words start at one column far to the right,
// a wide gap before it. What stands from that column on is no part of the
// transcript's rows.
const PANEL_GAP = 4;
const PANEL_ROWS = 5;
const PANEL_FROM = 0.55;
const PANEL_START = new RegExp(String.raw` {${PANEL_GAP},}(?=\S)`, "g");

function without_side_panel(rows: string[]): string[] {
  const width = Math.max(0, ...rows.map((r) => r.length));
  const starts = new Map<number, number>();
  for (const r of rows)
    for (const at of r.matchAll(PANEL_START)) {
      const column = at.index + at[0].length;
      if (column >= width * PANEL_FROM) starts.set(column, (starts.get(column) ?? 0) + 1);
    }
  const [column] = [...starts].filter(([, n]) => n >= PANEL_ROWS).sort((a, b) => b[1] - a[1])[0] ?? [];
  if (column === undefined) return rows;
  const gap = " ".repeat(PANEL_GAP);
  return rows.map((r) => (r.length > column && r.slice(column - PANEL_GAP, column) === gap ? r.slice(0, column).trimEnd() : r));
}

// The rows of an agent's own screen, without what is drawn beside them.
export function screen_rows(rows: string[]): string[] {
  return without_side_panel(without_scroll_bar(rows));
}

// The text the status patterns are tested on: the rows as read, without
// blank rows, the last 18 of them, and the rules among them.
export function status_screen_text(rows: string[]): string {
  return last_rows_with_rules(screen_rows(rows), STATUS_ROWS_KEPT).join("\n");
}

// The user's prompt as a transcript shows it: "❯ fix the tests".
export const PROMPT_ECHO = /^[\s│┃]*[>❯›]\s+\S/u;

// An agent asks in a question, its choices, a key hint or a dialog drawn on
// the last rows, above the cursor; words inside a reply never count. While
// its input box shows below, the agent is not asking.

// How far up from the last row a question, a hint or a dialog is looked for.
const BOTTOM_ROWS = 12;
const HINT_ROWS = 4;
const CHOICES_AFTER_QUESTION = 8;

export const FRAME_SIDES = /^[\s│┃║|]+|[\s│┃║|]+$/g;
// Bullets, spinners, cursors and dialog marks in front of a row's words.
const LEAD_MARKS = /^[\s⏺●•◦✻✽✶✳✢·*>❯›→▸▶△▲⚠!?✋✦◆◇○◉◎■□⎿└├─✓✔✗✘⚒\u2800-\u28FF-]+/u;

export const words_of = (row: string) => row.replace(LEAD_MARKS, "");

// The agent's input box, its placeholder or its footer.
const COMPOSER: RegExp[] = [/^[>❯›]\s*$/];

// A new screen's banner or logo: what stands above it is history, such as a
// dialog answered at start.
const BANNER_ROWS: RegExp[] = [/\(v\d+\.\d+[^)]*\)\s*$/, /^\s*[\u2580-\u259F]/u];

// The last rows after the agent's input box or its latest banner.
function bottom_region(rows: string[]): string[] {
  let from = 0;
  const box = input_box_at(rows);
  for (let i = rows.length - 1; i >= 0; i--)
    if (i === box || COMPOSER.some((re) => re.test(rows[i])) || BANNER_ROWS.some((re) => re.test(rows[i]))) {
      from = i + 1;
      break;
    }
  return rows.slice(from);
}

// The agent's input box, words typed in it or not: a prompt mark opening one
// of the last rows, under a rule, an edge or a key hint (a menu's cursor
// row stands among its choices), with only the agent's footers under it (no
// choice, no question).
const INPUT_ROW = /^[>❯›](?:\s|$)/u;
// A box drawn as a band of colour edged by half blocks (▄▄▄ above, ▀▀▀ below).
const HALF_BLOCK_EDGE = /^\s*[▀▄]+\s*$/u;
const ROWS_UNDER_INPUT = 4;

// The agent shows its input box, empty, with a placeholder or typed words.
export function shows_input_box(text: string): boolean {
  const rows = text.split("\n");
  if (input_box_at(rows) >= 0) return true;
  return rows.slice(-(ROWS_UNDER_INPUT + 1)).some((r) => COMPOSER.some((re) => re.test(r.replace(FRAME_SIDES, ""))));
}

// The agent's input box on a screen's rows, from its top edge to its bottom
// edge: the lowest of a band between two rules (box-drawing lines, or half
// blocks ▄▄▄ above and ▀▀▀ below edging a band of colour), a band of rows
// behind a bar closed by an edge ("┃ …" then "╹▀▀▀"), or a prompt mark's row.
// Under it stand only the agent's footers, hints and menus.
export interface InputBox {
  top: number;
  bottom: number;
}

const RULE_TOP = /^\s*(?:[─━═▁▄]{8,}|[╭┌╔][─━═]{8,}[╮┐╗])\s*$/u;
const RULE_BOTTOM = /^\s*(?:[─━═▔▀]{8,}|[╰└╚][─━═]{8,}[╯┘╝])\s*$/u;
const BAR_ROW = /^\s*[┃│▌▎▍]/u;
const BOX_CORNER = /^\s*[╰└╚]/u;
const BAR_EDGE = /^\s*[╹╰└][▀─━]{8,}\s*$/u;
const BAR_PAD = /^\s*[┃│▌▎▍]\s*$/u;
// Footers, hints and a menu of commands.
const ROWS_UNDER_BAND = 12;
const ROWS_IN_BAND = 8;

function band_top(rows: string[], bottom: number): number {
  for (let j = bottom - 1; j >= 0 && bottom - j <= ROWS_IN_BAND + 1; j--) {
    if (RULE_TOP.test(rows[j])) return j;
    if (is_choice_row(rows[j].replace(FRAME_SIDES, ""))) return -1;
  }
  return -1;
}

function lowest_band(rows: string[]): InputBox | undefined {
  let under = 0;
  let menuBelow = false;
  const framed = rows.map(unframe);
  for (let i = rows.length - 1; i >= 0 && under <= ROWS_UNDER_BAND; i--) {
    const row = rows[i];
    if (RULE_BOTTOM.test(row)) {
      let top = band_top(rows, i);
      if (top > 0 && RULE_BOTTOM.test(rows[top - 1])) {
        // Boxes one on another are choices of a menu, not an input box; a
        // box against the input box is its menu of completions.
        if (BOX_CORNER.test(row) && BOX_CORNER.test(rows[top - 1])) return undefined;
        const joined = band_top(rows, top - 1);
        if (joined >= 0) top = joined;
      }
      if (top >= 0) return { top, bottom: i };
    } else if (BAR_EDGE.test(row)) {
      let top = i;
      while (top > 0 && BAR_ROW.test(rows[top - 1])) top--;
      if (top < i) return { top, bottom: i };
    } else if (BAR_PAD.test(row) && !menuBelow) {
      // A band behind a bar, padded with a bare bar above and below its
      // rows; a dialog drawn so holds its choices.
      let top = i;
      while (top > 0 && BAR_ROW.test(rows[top - 1])) top--;
      const inside = rows.slice(top + 1, i).map((r) => r.replace(FRAME_SIDES, ""));
      const dialog =
        inside.some((r) => is_choice_row(r) || DIALOG_TITLE.test(words_of(r).trim())) ||
        framed.slice(top + 1, i).some((_, k) => cursor_menu_at(framed, top + 1 + k));
      // A box's side is no band: its corners close it above and below.
      const boxed = (r: string | undefined) => r !== undefined && (RULE_TOP.test(r) || RULE_BOTTOM.test(r));
      if (i - top >= 2 && BAR_PAD.test(rows[top]) && inside.some((r) => r !== "") && !dialog && !boxed(rows[i + 1]) && !boxed(rows[top - 1]))
        return { top, bottom: i };
    }
    const bare = row.replace(FRAME_SIDES, "");
    if (is_choice_row(bare)) return undefined;
    // A dialog's choices under a band: the band is a message, not the box.
    if (cursor_menu_at(framed, i)) menuBelow = true;
    if (!is_blank_row(bare)) under++;
  }
  return undefined;
}

export function input_box(rows: string[]): InputBox | undefined {
  const band = lowest_band(rows);
  const at = input_box_at(rows);
  if (at < 0 || (band && at <= band.bottom)) return band;
  return { top: at > 0 && RULE_TOP.test(rows[at - 1]) ? at - 1 : at, bottom: at };
}

export function input_box_at(rows: string[]): number {
  let under = 0;
  for (let i = rows.length - 1; i >= 0; i--) {
    const row = rows[i].replace(FRAME_SIDES, "");
    if (is_blank_row(row)) continue;
    if (INPUT_ROW.test(row)) {
      const above = i > 0 ? rows[i - 1].replace(FRAME_SIDES, "") : "";
      const bounded = is_blank_row(above) || HALF_BLOCK_EDGE.test(above) || HINT_ROW.test(words_of(above).trim());
      return bounded && !is_choice_row(row) ? i : -1;
    }
    if (++under > ROWS_UNDER_INPUT || is_choice_row(row) || QUESTION_ROW.test(words_of(row))) return -1;
  }
  return -1;
}

// A row made only of key hints, one of which answers a dialog: "Enter to
// confirm · Esc to exit", "(Use Enter to select, Tab to change focus)",
// "↑↓ to navigate · enter select", "Press return to open your browser".
const KEY = String.raw`(?:\(?(?:enter|return|esc(?:ape)?|tab|space|shift\+tab|ctrl\+\w|⏎|↵|↑\s*\/?\s*↓|←\s*\/?\s*→|up\/down|arrow keys|number keys|y|n|a)\)?(?: keys?)?)`;
const KEYS = String.raw`${KEY}(?:\s*(?:or|and|\/|,)\s*${KEY})*`;
const VERB = String.raw`(?:select|confirm|choose|accept|approve|continue|proceed|navigate|move|go back|back|cancel|exit|close|deny|reject|amend|edit|explain|switch|toggle|change|open|submit|send|interrupt|stop|quit|scroll|expand|collapse)`;
const HINT = String.raw`(?:(?:press|use|hit)\s+)?(?:${KEYS}\s+(?:to\s+)?${VERB}(?:\s+[\w-]+){0,3}|${VERB}(?:\s+[\w-]+){0,2}\s+with\s+${KEYS})`;
const SEP = String.raw`(?:\s*[·•,|;]\s*|\s+or\s+|\s{2,})`;
export const HINT_ROW = new RegExp(String.raw`^\(?${HINT}(?:${SEP}${HINT})*\)?[.…]?$`, "i");
const DIALOG_VERB = /\b(?:select|confirm|choose|accept|approve|continue|proceed|navigate|go back|deny|reject|amend)\b|\bopen (?:your|the|a) browser\b/i;
// "Enter to submit" also sits under input boxes: it asks only under a field.
const SUBMIT = /\bsubmit\b/i;
const FIELD_ROW = /[:?]\s*_*\s*$/;

export function is_hint_row(row: string, above: string | undefined): boolean {
  if (!HINT_ROW.test(row)) return false;
  return DIALOG_VERB.test(row) || (SUBMIT.test(row) && above !== undefined && FIELD_ROW.test(above));
}

// A numbered menu with its cursor on one choice ("❯ 1. Yes", "● 1. Allow
// once") and the next choice below or above it, or a cursor on a yes, no,
// allow or deny choice.
const CURSOR_CHOICE = /^[❯›→▸▶●>]\s*\d+[.)]\s+\S/u;
const OTHER_CHOICE = /^(?:[❯›→▸▶●○◯>]\s*)?\d+[.)]\s+\S/u;
const CURSOR_ANSWER = /^[❯›→▸▶]\s*(?:\d+[.)]\s*)?(?:yes|no|allow|deny|reject|approve|accept|decline|trust|don'?t)\b/iu;

export function is_choice_row(row: string): boolean {
  const t = row.trim();
  return CURSOR_CHOICE.test(t) || OTHER_CHOICE.test(t) || CURSOR_ANSWER.test(t) || KEYED_CHOICES.test(t) || CHOICE_ROW.test(words_of(t));
}

// Choices named by the keys that pick them: "[y] Approve   [n] Deny".
const KEYED_CHOICES = /^[[(][\w⏎↵]{1,5}[\])]\s+\S.*?\s{2,}[[(][\w⏎↵]{1,5}[\])]\s+\S/u;

export function has_menu(rows: string[]): boolean {
  return rows.some((r, i) => {
    const row = r.trim();
    if (CURSOR_ANSWER.test(row) || KEYED_CHOICES.test(row)) return true;
    if (!CURSOR_CHOICE.test(row)) return false;
    return rows.some((o, j) => j !== i && Math.abs(j - i) <= 4 && OTHER_CHOICE.test(o.trim()));
  });
}

// A question on a row of its own, or a dialog's title, followed by choices.
// (An address ending in "?" asks nothing.)
export const QUESTION_ROW = /(?<!:\/\/\S*)\?\s*(?:\((?:esc|y\/n)\))?\s*$/i;
export const DIALOG_TITLE = /^(?:permission|approval) (?:required|needed|requested)\b/i;
const CHOICE_ROW =
  /^(?:\d+[.)]\s*)?(?:yes|no|allow|deny|reject|approve|accept|decline|cancel|always|once|skip|trust|don'?t)\b/i;
const KEY_MARKED_CHOICE = /\S.*\((?:y|n|a|esc|esc or n|tab|shift\+tab)\)\s*$/i;
const CHOICE_WORDS = /\ballow (?:once|always|for this session)\b|\bdon'?t allow\b|\byes,? (?:and|allow|always|proceed)\b/i;

// A question or a title ending in a colon, a numbered list of at least two
// choices right under it (a choice may wrap or carry a description row),
// then a row that names the keys to answer with, in any style: "Enter:
// select · Esc: quit", "[↑↓] move [⏎] choose".
const LIST_CHOICE = /^(?:[❯›→▸▶●○◯>]\s*)?\d+[.)]\s+\S/u;
const NAMES_KEYS = /\b(?:enter|return|esc(?:ape)?|tab|space|arrow keys|number keys)\b|[↑↓⏎↵]/i;
const LIST_QUESTION = /(?:\?|:)\s*$/;

function question_list_keys(rows: string[]): boolean {
  for (let i = 0; i < rows.length; i++) {
    const q = words_of(rows[i]).trim();
    if (!LIST_QUESTION.test(q) || LIST_CHOICE.test(q)) continue;
    let j = i + 1;
    while (j < rows.length && j <= i + 2 && !LIST_CHOICE.test(rows[j].trim())) j++;
    let choices = 0;
    let lastChoice = -1;
    for (; j < rows.length && j - Math.max(lastChoice, i) <= 2; j++) {
      if (LIST_CHOICE.test(rows[j].trim())) {
        choices++;
        lastChoice = j;
      } else if (NAMES_KEYS.test(rows[j])) break;
    }
    if (choices < 2) continue;
    for (let k = lastChoice + 1; k < rows.length && k <= lastChoice + 3; k++) if (NAMES_KEYS.test(rows[k])) return true;
  }
  return false;
}

// A menu whose last choice leaves the program, as agents ask at start: a
// cursor or numbers on its choices, "Exit" or "Quit" last.
const EXIT_CHOICE = /^(?:\d+[.)]\s*)?(?:exit|quit)(?:\s+[\w-]+){0,2}$/i;
const MARKED_CHOICE = /^(?:[❯›→▸▶●>]\s*\S|(?:[❯›→▸▶●○◯>]\s*)?\d+[.)]\s+\S)/u;

function menu_ending_in_exit(rows: string[]): boolean {
  const last = rows.length - 1;
  if (last < 1 || !EXIT_CHOICE.test(words_of(rows[last]).trim())) return false;
  const above = rows[last - 1].trim();
  if (above.length > 60) return false;
  return rows.slice(Math.max(0, last - 6)).some((r) => MARKED_CHOICE.test(r.trim()));
}

// `framed`: the same rows with their indent (a frame's side taken off).
function question_with_choices(rows: string[], framed: string[]): boolean {
  return rows.some((r, i) => {
    const row = words_of(r);
    if (!QUESTION_ROW.test(row) && !DIALOG_TITLE.test(row)) return false;
    const after = i + 1 + CHOICES_AFTER_QUESTION;
    // Choices under an input box's edge are its completions.
    for (let j = i + 1; j < Math.min(after, framed.length) && !is_rule(framed[j]); j++) if (cursor_menu_at(framed, j)) return true;
    return rows
      .slice(i + 1, after)
      .some((c) => CHOICE_ROW.test(words_of(c)) || KEY_MARKED_CHOICE.test(c) || CHOICE_WORDS.test(c));
  });
}

// A row with a frame's sides taken off, its indent kept.
export const unframe = (row: string) => row.replace(/^\s*[│┃║|]/u, "").replace(/[\s│┃║|]+$/u, "");

// A cursor on one choice and the other choices in line with its words,
// whatever they say ("> ✓ Yes, execute this tool" over "  ✗ No, cancel"):
// on rows with their indent (unframe).
const CURSOR_ROW = /^(\s*)[>❯›→▸▶](\s*)\S/u;
const indent = (row: string) => row.length - row.trimStart().length;

function cursor_column(row: string | undefined): number {
  const m = CURSOR_ROW.exec(row ?? "");
  return m ? m[1].length + 1 + m[2].length : -1;
}

// A choice is one phrase: a row of parts set wide apart is a footer or a
// table.
const PHRASE = (row: string) => !/\S\s{3,}\S/.test(row.trim());
const is_sibling = (row: string | undefined, column: number) =>
  row !== undefined && /[\p{L}\p{N}]/u.test(row) && !CURSOR_ROW.test(row) && indent(row) === column && PHRASE(row);

// Choices that are commands or files ("▸ /exit", "@src/") complete what is
// typed: a menu of completions asks nothing.
const COMPLETION = /^[/@]\S/;

export function cursor_menu_at(framed: string[], i: number): boolean {
  const column = cursor_column(framed[i]);
  if (column < 0 || COMPLETION.test(framed[i].slice(column)) || !PHRASE(framed[i])) return false;
  return is_sibling(framed[i + 1], column) || is_sibling(framed[i - 1], column);
}

// The first choice of the cursor menu whose cursor stands on row i.
export function cursor_menu_top(framed: string[], i: number): number {
  const column = cursor_column(framed[i]);
  let top = i;
  while (top > 0 && is_sibling(framed[top - 1], column)) top--;
  return top;
}

// A yes/no prompt ending a row, with at most a default and a typed answer
// after it: "(y/n)", "[y/N]", "[(y)es, (n)o]:", "(yes/no)", "(Y)es/(N)o [Yes]:".
const YES_NO =
  /(?:\(y(?:es)?\/n(?:o)?\)|\[y(?:\/[a-z])+\]|\[\(y\)es,?\s*\(n\)o\]|\(y\)es\s*\/\s*\(n\)o(?:\s*\/\s*\(\w\)[\w' ]+)*)\s*(?:\[\w+\])?\s*[:?>]?\s*\S{0,3}$/i;

// Rows that only a waiting agent shows, each a row of its own, where real
// screens show no shape to tell: a sign-in's first question and its wait,
// a field for a key.
const WAITING_ROWS: RegExp[] = [
  /^(?:select|choose) (?:an? |the |your )?auth(?:entication)? method\b[^.]*$/i,
  /^finish (?:signing|logging) in\b/i,
  // A field to type a value into: "Enter your Anthropic API key:".
  /^(?:enter|paste|type|provide) (?:your|the|an?) [\w '-]{2,40}:$/i,
];

// A row of those: what the agent waits for.
export const is_waiting_row = (row: string) => WAITING_ROWS.some((re) => re.test(words_of(row.replace(FRAME_SIDES, "")).trim()));

// A yes/no question on the last row, or just above the bare prompt its
// answer is typed at.
function yes_no_prompt(rows: string[]): boolean {
  const last = rows.length - 1;
  if (last >= 0 && YES_NO.test(rows[last])) return true;
  return last >= 1 && /^[>❯›]\s*$/.test(rows[last]) && YES_NO.test(rows[last - 1]);
}

export function needs_input(text: string): boolean {
  const framed = text
    .split("\n")
    .map(unframe)
    .filter((r) => r.trim() !== "");
  const shown = framed.map((r) => r.replace(FRAME_SIDES, ""));
  const all = last_rows_with_rules(shown, BOTTOM_ROWS);
  if (yes_no_prompt(all)) return true;
  const rows = bottom_region(all);
  if (!rows.length) return false;
  const last = rows.length - 1;
  if (rows.some((r, i) => last - i < HINT_ROWS && is_hint_row(words_of(r).trim(), rows[i - 1]))) return true;
  if (rows.some(is_waiting_row)) return true;
  const rows_framed = last_rows_with_rules(framed, BOTTOM_ROWS).slice(all.length - rows.length);
  return has_menu(rows) || question_with_choices(rows, rows_framed) || question_list_keys(rows) || menu_ending_in_exit(rows);
}

// Hints may wrap onto the next row: "esc" ends one, "interrupt" starts the next.
const WORKING: RegExp[] = [
  /\besc\s+(?:to\s+)?interrupt\b/i,
  /ctrl\+c\s+to\s+interrupt/i,
  /esc to cancel,?\s*\d+s/i,
  /\(\d+[smh][^)]*esc to cancel[^)]*\)/i,
  /\S.*\(esc to cancel(?:\s*·[^)]*)?\)\s*$/im,
  // A Braille spinner opening a row, or a band behind a bar.
  /^[\s│┃]*[\u2801-\u28FF]\s+\S/mu,
];

export function is_working(text: string): boolean {
  return WORKING.some((re) => re.test(text));
}

// ---------------------------------------------------------------- derivation

export const EXPLICIT_MS = 600_000;
const WORKING_HOLD_MS = 1500;
export const OUTPUT_HOLD_MS = 3000;

export interface DeriveInput {
  state: PaneStatus;
  hasProcess: boolean;
  exited: boolean;
  explicit?: { state: PaneStatus; at: number };
  statusText: string;
  titleSpinning: boolean;
  // A mark in front of a row's words turned while the words stayed: a
  // spinner of the agent's own.
  spinning?: boolean;
  lastWorkingAt: number;
  // Milliseconds since the last output chunk (monotonic clock).
  sinceOutput: number;
  now: number;
  // The user gave the agent a task since it started or last settled: without
  // one, what the agent did (its start-up work, a start-up question answered)
  // was no task of the user's, and ends idle rather than done.
  userInput?: boolean;
  // The agent waits for the user's first prompt: its working signs are its
  // start-up, never work.
  startup?: boolean;
  // A prompt sent that no status has taken yet: the work starts, whether or
  // not a working sign shows before the answer.
  prompted?: boolean;
  // The user typed during the work and the transcript above the input box
  // still changes: some agents drop their working sign while the user types.
  transcriptBusy?: boolean;
  // A usage or rate limit is being waited out: the work is held, not over.
  waiting?: boolean;
  // The agent shows a wait before it tries again ("retrying in 19m 30s"):
  // while it counts down, it works.
  retrying?: boolean;
  // The user answered the question the agent asked (keys since it asked):
  // once it is gone from the screen, it is not held.
  answered?: boolean;
}

export interface Derived {
  state: PaneStatus;
  lastWorkingAt: number;
}

const finished = (s: PaneStatus): PaneStatus => (s === "working" || s === "needs_you" || s === "done" ? "done" : "idle");

export function derive_pane_status(d: DeriveInput): Derived {
  const settled = (s: PaneStatus): PaneStatus => (s === "done" || d.userInput !== false ? finished(s) : "idle");
  const keep = (state: PaneStatus): Derived => ({ state, lastWorkingAt: d.lastWorkingAt });
  if (!d.hasProcess) return keep(d.exited ? "idle" : d.state);
  if (d.explicit && d.now - d.explicit.at < EXPLICIT_MS) {
    const e = d.explicit.state;
    if (e === "working" || e === "needs_you") return keep(e);
    if (!d.waiting) return keep(finished(d.state));
  }
  if (needs_input(d.statusText)) return keep("needs_you");
  if (d.waiting) return is_working(d.statusText) ? { state: "working", lastWorkingAt: d.now } : keep("working");
  const counting = d.retrying && d.sinceOutput < OUTPUT_HOLD_MS;
  const sign = d.titleSpinning || d.spinning || is_working(d.statusText);
  if (!d.startup && (d.prompted || counting || sign)) return { state: "working", lastWorkingAt: d.now };
  // A question answered and gone is not held: the work goes on where it
  // shows, else it is over.
  const answered = d.state === "needs_you" && d.answered;
  if (
    (d.state === "working" || d.state === "needs_you") &&
    !answered &&
    d.now - d.lastWorkingAt < WORKING_HOLD_MS &&
    d.sinceOutput < OUTPUT_HOLD_MS
  )
    return keep(d.state);
  if (d.state === "working" && d.transcriptBusy) return keep(d.state);
  return keep(settled(d.state));
}

// ---------------------------------------------------------------- spinners

// The marks in front of rows' words ("◎ Working", "⠙ Thinking"), by their
// words without counts.
const MARKED_ROW = /^[\s│┃]*([^\w\s│┃]{1,3})\s*(\S.*)$/u;

export function row_marks(rows: string[]): Map<string, string> {
  const marks = new Map<string, string>();
  for (const row of rows) {
    const m = MARKED_ROW.exec(row);
    const words = m?.[2].replace(/\d+/g, "#").trim();
    if (m && words && /[A-Za-z]{3}/.test(words)) marks.set(words, m[1]);
  }
  return marks;
}

// A mark that turned into another of its width while its words stayed: the
// words of the row it spins on (none: no spinner turned).
export function turned_mark(before: Map<string, string>, now: Map<string, string>): string | undefined {
  for (const [words, mark] of now) {
    const was = before.get(words);
    if (was !== undefined && was !== mark && [...was].length === [...mark].length) return words;
  }
  return undefined;
}
