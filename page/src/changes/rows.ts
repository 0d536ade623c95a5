// Pure pieces of the Changes and Checkpoints views: status labels, diff rows,
// summaries and the texts built from host answers.
import { relative_age } from "../status/rank";

export interface Change {
  path: string;
  status: string;
  added: number | null;
  removed: number | null;
}

export interface Checkpoint {
  id: string;
  sha: string;
  label: string;
  at: number;
}

export interface CheckpointStat {
  files: number;
  added: number;
  removed: number;
}

const LABELS = new Map<string, string>(Object.entries({
  M: "Modified",
  A: "Added",
  D: "Deleted",
  R: "Renamed",
  "??": "Untracked",
  U: "Conflict",
  C: "Copied",
}));

export function status_label(status: string): string {
  return LABELS.get(status) ?? LABELS.get(status.charAt(0)) ?? "";
}

export function status_letter(status: string): string {
  return status === "??" ? "N" : status.charAt(0);
}

export function row_tooltip(c: Change): string {
  return `${status_label(c.status) || c.status} · ${c.path}`;
}

// The right-hand text of a row: counts when git gave any, else the label.
export function row_counts(c: Change): { added: number; removed: number } | null {
  if (c.added === null && c.removed === null) return null;
  return { added: c.added ?? 0, removed: c.removed ?? 0 };
}

// An untracked folder git lists whole ("vendor/lib/") is named by its last folder.
export function split_path(listed: string): { name: string; folder: string } {
  const path = listed.replace(/\/+$/, "");
  const i = path.lastIndexOf("/");
  return i < 0 ? { name: path, folder: "" } : { name: path.slice(i + 1), folder: path.slice(0, i) };
}

export interface Summary {
  files: string;
  added: number;
  removed: number;
  showCounts: boolean;
}

export function summary(list: Change[]): Summary {
  let added = 0;
  let removed = 0;
  for (const c of list) {
    added += c.added ?? 0;
    removed += c.removed ?? 0;
  }
  const files = `${list.length} ${list.length > 1 ? "files" : "file"} changed`;
  return { files, added, removed, showCounts: added > 0 || removed > 0 };
}

export type DiffClass = "meta" | "added" | "removed" | "hunk" | "plain" | "notice";

export interface DiffRow {
  text: string;
  cls: DiffClass;
  // Characters of the line past DIFF_LINE_LIMIT, not drawn.
  more?: number;
}

export const DIFF_ROW_LIMIT = 3000;
// Characters of one line drawn: a longer line (minified code, a one-line data
// file) would hold the window for seconds while it is laid out.
export const DIFF_LINE_LIMIT = 2000;

export function diff_class(line: string): DiffClass {
  if (line.startsWith("+++") || line.startsWith("---") || line.startsWith("diff ") || line.startsWith("index ")) return "meta";
  if (line.startsWith("+")) return "added";
  if (line.startsWith("-")) return "removed";
  if (line.startsWith("@@")) return "hunk";
  return "plain";
}

function diff_row(line: string): DiffRow {
  const cls = diff_class(line);
  if (line.length <= DIFF_LINE_LIMIT) return { text: line, cls };
  // Never half of a surrogate pair.
  const code = line.charCodeAt(DIFF_LINE_LIMIT - 1);
  const end = code >= 0xd800 && code <= 0xdbff ? DIFF_LINE_LIMIT - 1 : DIFF_LINE_LIMIT;
  return { text: line.slice(0, end), cls, more: line.length - end };
}

export function more_characters(n: number): string {
  return ` … ${n} more characters. Use “Copy diff” or open the file to see the rest.`;
}

// The rows of a diff, its lines read one by one: a long text is never split
// whole, past the row limit its lines are only counted.
export function diff_rows(text: string): DiffRow[] {
  const rows: DiffRow[] = [];
  let start = 0;
  for (;;) {
    const nl = text.indexOf("\n", start);
    rows.push(diff_row(text.slice(start, nl < 0 ? text.length : nl)));
    if (nl < 0) return rows;
    start = nl + 1;
    if (rows.length === DIFF_ROW_LIMIT) break;
  }
  let n = 1;
  for (let i = text.indexOf("\n", start); i >= 0; i = text.indexOf("\n", i + 1)) n++;
  rows.push({ text: `… ${n} more lines. Use “Copy diff” or open the file to see the rest.`, cls: "notice" });
  return rows;
}

// Row geometry of the diff view (set in changes.css): 11.5 px text at line
// height 1.6, a hunk header with 6 px above it.
export const DIFF_ROW_HEIGHT = 11.5 * 1.6;
export const HUNK_GAP = 6;

export interface DiffLayout {
  // Where each row's box begins, and after the last row the whole height.
  starts: number[];
  // The widest row in character cells (a tab taken at its widest).
  columns: number;
}

export function diff_layout(rows: DiffRow[]): DiffLayout {
  const starts = new Array<number>(rows.length + 1);
  let y = 0;
  let columns = 0;
  rows.forEach((r, i) => {
    starts[i] = y;
    y += DIFF_ROW_HEIGHT + (r.cls === "hunk" ? HUNK_GAP : 0);
    let tabs = 0;
    for (let t = r.text.indexOf("\t"); t >= 0; t = r.text.indexOf("\t", t + 1)) tabs++;
    columns = Math.max(columns, r.text.length + 7 * tabs + (r.more ? more_characters(r.more).length : 0));
  });
  starts[rows.length] = y;
  return { starts, columns };
}

// The rows of the diff drawn: those in sight and a box's height on either side.
export function diff_window(starts: number[], scrollTop: number, height: number) {
  const count = starts.length - 1;
  const over = Math.max(height, 0) + 8 * DIFF_ROW_HEIGHT;
  const row_at = (y: number) => {
    // The last row that begins at or above y.
    let lo = 0;
    let hi = count;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (starts[mid + 1] <= y) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  const first = Math.min(count, row_at(scrollTop - over));
  const end = Math.min(count, row_at(scrollTop + Math.max(height, 0) + over) + 1);
  return { first, end: Math.max(first, end) };
}

export function secret_heading(count: number): string {
  return `${count === 1 ? "Possible secret" : `${count} possible secrets`} in these changes`;
}

const C_ESCAPES = new Map([["\x07", "a"], ["\b", "b"], ["\t", "t"], ["\n", "n"], ["\v", "v"], ["\f", "f"], ["\r", "r"], ['"', '"'], ["\\", "\\"]]);

// A file's name as git's diff headers write it, and so as the diff below
// names it: as it is, unless it holds a control character, a double quote
// or a backslash; then quoted, with C escapes (a newline as \n).
export function diff_name(path: string): string {
  if (!/[\x00-\x1f\x7f"\\]/.test(path)) return path;
  let out = '"';
  for (const ch of path) {
    const code = ch.charCodeAt(0);
    const escape = C_ESCAPES.get(ch);
    if (escape) out += `\\${escape}`;
    else if (code < 0x20 || code === 0x7f) out += `\\${code.toString(8).padStart(3, "0")}`;
    else out += ch;
  }
  return `${out}"`;
}

// The file handed to the editor: the repository root joined to the listed
// path. "\\" is an ordinary character of a name here, never a separator.
export function editor_file(root: string, path: string): string {
  return `${root.replace(/\/+$/, "")}/${path}`;
}

export function checkpoint_meta(cp: Checkpoint, stat: CheckpointStat | undefined, now: number): string {
  const head = `${relative_age(cp.at, now)} ago · ${cp.sha.slice(0, 7)}`;
  if (!stat) return head;
  if (stat.files === 0) return `${head} · matches now`;
  return `${head} · ${stat.files} file${stat.files > 1 ? "s" : ""} differ +${stat.added} −${stat.removed}`;
}

// removed: newer files that stood where the checkpoint has a file or folder
// of another kind; the safety checkpoint holds them.
export function restore_description(kept: number, removed = 0): string {
  const newer = (n: number) => `${n} newer file${n === 1 ? " was" : "s were"}`;
  let text = "";
  if (kept > 0) text += `${newer(kept)} kept. `;
  if (removed > 0) text += `${newer(removed)} in the way and ${removed === 1 ? "was" : "were"} removed. `;
  return `${text}Undo with the “Before restore” checkpoint.`;
}

export function badge_count(n: number): string {
  return n > 99 ? "99+" : String(n);
}
