// Pure rules of the code view: the minimal splice of a disk change, the
// Edited list, follow mode's choice, the save guard, grammar keys and texts.
import type { CodeChange } from "../host/types";

export interface Splice {
  from: number;
  to: number;
  insert: string;
}

// Common prefix p, then common suffix q within what remains.
export function disk_splice(oldText: string, newText: string): Splice | null {
  if (oldText === newText) return null;
  const shorter = Math.min(oldText.length, newText.length);
  let p = 0;
  while (p < shorter && oldText.charCodeAt(p) === newText.charCodeAt(p)) p++;
  let q = 0;
  while (q < shorter - p && oldText.charCodeAt(oldText.length - 1 - q) === newText.charCodeAt(newText.length - 1 - q)) q++;
  return { from: p, to: oldText.length - q, insert: newText.slice(p, newText.length - q) };
}

export interface EditedFile {
  path: string;
  kind: CodeChange["kind"];
  at: number;
}

export const EDITED_MAX = 60;
// A file made and gone again within this time was an editor's temporary file.
export const TEMP_FILE_MS = 1000;

export function merge_edited(list: EditedFile[], changes: CodeChange[], now: number): EditedFile[] {
  let out = list;
  for (const c of changes) {
    const old = out.find((e) => e.path === c.path);
    if (old?.kind === "create" && c.kind === "remove" && now - old.at < TEMP_FILE_MS) {
      out = out.filter((e) => e !== old);
      continue;
    }
    const kind = old?.kind === "create" && c.kind === "write" ? "create" : c.kind;
    out = [{ path: c.path, kind, at: now }, ...out.filter((e) => e.path !== c.path)];
  }
  return out.slice(0, EDITED_MAX);
}

// What the view last wrote to a file: its text, and once the write has
// answered, the disk time it left.
export interface Written {
  text: string;
  mtime: number | null;
}

// A watched change is the view's own save when the file holds what the view
// wrote (by content, or by size and time for a file too large to read).
// Whatever else is there came from another program, however soon after the
// save it was written.
export function own_echo(written: Written | undefined, file: { text: string | null; size: number; mtime: number } | null): boolean {
  if (!written || !file) return false;
  if (file.text !== null) return file.text === written.text;
  return written.mtime === file.mtime && new TextEncoder().encode(written.text).length === file.size;
}

// Follow mode opens the first change that is not a removal.
export function follow_target(changes: CodeChange[]): string | null {
  return changes.find((c) => c.kind !== "remove")?.path ?? null;
}

export type ReadOutcome = "keep" | "conflict" | "same" | "rebuild" | "apply";

// What a finished read from disk does to its tab. A tab with unsaved edits
// is never overwritten: when the file still holds the text the edits began
// from (an agent deleted and made it again, a restore put the same bytes
// back) only its disk time is taken, else it is marked in conflict. A later
// read, a note or a file too large to hold text leave the tab as it is; a
// change between UTF-8 and not builds the tab again (read-only or
// editable). Coming back to a space, a file whose disk time is still the
// tab's was not touched while it was away.
export function read_outcome(
  tab: { dirty: boolean; note?: string; lossy: boolean; reads: number; mtime: number; disk?: string | null },
  read: number,
  file: { text: string | null; lossy?: boolean; mtime: number },
  back = false,
): ReadOutcome {
  if (read !== tab.reads || tab.note || file.text === null) return "keep";
  if (back && file.mtime === tab.mtime) return "keep";
  if (tab.dirty) return tab.disk != null && file.text === tab.disk && !!file.lossy === tab.lossy ? "same" : "conflict";
  return !!file.lossy !== tab.lossy ? "rebuild" : "apply";
}

// The tab a file that appeared belongs to: one whose file went away holding
// exactly this text (a rename, or a move by delete and create).
export function moved_tab<T extends { path: string; disk?: string | null; gone?: boolean; note?: string }>(
  tabs: T[],
  removed: Set<string>,
  text: string,
): T | undefined {
  return tabs.find((t) => (removed.has(t.path) || t.gone || t.note === DELETED_NOTE) && t.disk != null && t.disk === text);
}

export const DELETED_NOTE = "Deleted on disk";

export type SaveOutcome = { kind: "saved"; mtime: number } | { kind: "ask-overwrite" } | { kind: "toast"; text: string };

export function save_outcome(result: { ok: true; mtime: number } | { ok: false; error: string }): SaveOutcome {
  if (result.ok) return { kind: "saved", mtime: result.mtime };
  if (result.error.includes("changed-on-disk")) return { kind: "ask-overwrite" };
  return { kind: "toast", text: result.error };
}

export function file_note(file: { text: string | null; size: number; binary: boolean }): string | undefined {
  if (file.binary) return "Binary file";
  if (file.text === null) return `Too large to open (${(file.size / 1024 / 1024).toFixed(1)} MB)`;
  return undefined;
}

export function base_name(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export function parent_folder(path: string): string {
  const i = path.lastIndexOf("/");
  return i < 0 ? "" : path.slice(0, i);
}

export function grammar_key(fileName: string): string {
  const lower = fileName.toLowerCase();
  const dot = lower.lastIndexOf(".");
  return dot < 0 ? lower : lower.slice(dot + 1);
}

const LANGUAGE_NAMES = new Map<string, string>(Object.entries({
  ts: "TypeScript", tsx: "TypeScript JSX", js: "JavaScript", jsx: "JavaScript JSX", mjs: "JavaScript", json: "JSON",
  css: "CSS", scss: "SCSS", html: "HTML", md: "Markdown", py: "Python", rs: "Rust", go: "Go", java: "Java",
  kt: "Kotlin", cs: "C#", c: "C", h: "C header", cpp: "C++", hpp: "C++ header", yml: "YAML", yaml: "YAML",
  sql: "SQL", xml: "XML", svg: "SVG", sh: "Shell", ps1: "PowerShell", toml: "TOML", lua: "Lua", rb: "Ruby",
  swift: "Swift", vue: "Vue", svelte: "Svelte",
}));

export function language_name(fileName: string): string {
  const lower = fileName.toLowerCase();
  const dot = lower.lastIndexOf(".");
  if (dot < 0) return "Plain text";
  const ext = lower.slice(dot + 1);
  return LANGUAGE_NAMES.get(ext) ?? ext.toUpperCase();
}

export function age_text(at: number, now: number): string {
  const s = Math.max(0, Math.round((now - at) / 1000));
  if (s < 5) return "now";
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  return `${Math.floor(s / 3600)}h`;
}

// git names paths with "/"; a "\\" is part of a file's name.
export function git_marks(entries: { path: string; status: string }[]): Map<string, string> {
  const marks = new Map<string, string>();
  for (const e of entries) marks.set(e.path, e.status.trim().charAt(0) || "M");
  return marks;
}

export type LineBreak = "\n" | "\r\n" | "\r";

// The file's own line-ending style (the most used one), so that saving
// gives back every line the user did not touch byte for byte.
export function line_break(text: string): LineBreak {
  let crlf = 0;
  let lf = 0;
  let cr = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 13) {
      if (text.charCodeAt(i + 1) === 10) {
        crlf++;
        i++;
      } else cr++;
    } else if (c === 10) lf++;
  }
  if (crlf > lf && crlf >= cr) return "\r\n";
  if (cr > lf && cr > crlf) return "\r";
  return "\n";
}

// The listed folders to list again for a batch: the parent of each path made
// or removed, and every listed folder above a path whose next folder it does
// not show yet (a folder made with files in it reports only the files).
export function folders_to_relist(
  changes: CodeChange[],
  listed: (folder: string) => { name: string }[] | undefined,
  expanded: Set<string>,
): string[] {
  const out = new Set<string>();
  for (const c of changes) {
    if (c.kind === "write") continue;
    const parts = c.path.split("/");
    let folder = "";
    for (let i = 0; i < parts.length - 1 && expanded.has(folder); i++) {
      const names = listed(folder);
      if (names && !names.some((e) => e.name === parts[i])) {
        out.add(folder);
        break;
      }
      folder = folder === "" ? parts[i] : `${folder}/${parts[i]}`;
    }
    const parent = parent_folder(c.path);
    if (expanded.has(parent)) out.add(parent);
  }
  return [...out];
}

export function clamp_width(start: number, startX: number, x: number, windowWidth: number): number {
  return Math.round(Math.min(windowWidth - 420, Math.max(380, start + (startX - x))));
}
