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
}

export const DIFF_ROW_LIMIT = 3000;

export function diff_class(line: string): DiffClass {
  if (line.startsWith("+++") || line.startsWith("---") || line.startsWith("diff ") || line.startsWith("index ")) return "meta";
  if (line.startsWith("+")) return "added";
  if (line.startsWith("-")) return "removed";
  if (line.startsWith("@@")) return "hunk";
  return "plain";
}

export function diff_rows(text: string): DiffRow[] {
  const lines = text.split("\n");
  const rows = lines.slice(0, DIFF_ROW_LIMIT).map((line) => ({ text: line, cls: diff_class(line) }));
  if (lines.length > DIFF_ROW_LIMIT) {
    const n = lines.length - DIFF_ROW_LIMIT;
    rows.push({ text: `… ${n} more lines. Use “Copy diff” or open the file to see the rest.`, cls: "notice" });
  }
  return rows;
}

export function secret_heading(count: number): string {
  return `${count === 1 ? "Possible secret" : `${count} possible secrets`} in these changes`;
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

// The rows a list of fixed-height rows draws: those in sight and a few on
// either side, so that thousands of changes cost what a screenful does.
export const ROW_OVERSCAN = 8;

export function visible_range(scrollTop: number, height: number, rowHeight: number, count: number, overscan = ROW_OVERSCAN) {
  const first = Math.min(count, Math.max(0, Math.floor(scrollTop / rowHeight) - overscan));
  const end = Math.min(count, Math.ceil((scrollTop + Math.max(height, 0)) / rowHeight) + overscan);
  return { first, end: Math.max(first, end) };
}
