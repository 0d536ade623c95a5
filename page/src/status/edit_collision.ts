// Two agents in the same folder editing the same file: the edits they print,
// remembered for ten minutes per folder and file.
import { getState } from "../state/app_state";
import { agent_label, status_env } from "./env";

export const EDIT_WINDOW_MS = 600_000;

const EDIT_ROWS: RegExp[] = [
  /^[\s⏺●•◦]*(?:Update|Write|Edit|MultiEdit|Create)\(([^)\s]+)\)/u,
  /^[\s⏺●•◦└]*(?:Edited|Added|Updated|Deleted|Created|Wrote)\s+([\w@./\\-]+\.[\w]+)(?:\s|$)/u,
  /^[\s✓✔⏺●•]*(?:WriteFile|Edit|Replace)\s+(?:Writing to\s+)?([\w@./\\-]+\.[\w]+)/u,
];

// The files a screen shows as edited, each once, as printed.
export function edited_files(rows: string[]): string[] {
  const out: string[] = [];
  for (const row of rows) {
    for (const re of EDIT_ROWS) {
      const m = row.match(re);
      if (!m) continue;
      const file = m[1]
        .replace(/\\/g, "/")
        .replace(/^\.\//, "")
        .replace(/[,:;]+$/, "");
      if (file.length > 2 && !file.includes("..") && !out.includes(file)) out.push(file);
      break;
    }
  }
  return out;
}

// Folders compare as the file system does: with their case.
export function folder_key(cwd: string): string {
  return cwd.length > 1 ? cwd.replace(/\/+$/, "") : cwd;
}

export interface Collision {
  otherPaneId: string;
  file: string;
}

export interface EditTracker {
  records: Map<string, { paneId: string; at: number }[]>;
  warned: Map<string, number>;
}

export function new_edit_tracker(): EditTracker {
  return { records: new Map(), warned: new Map() };
}

// Records this pane's edits; answers the collisions to warn about now.
export function record_edits(
  t: EditTracker,
  paneId: string,
  cwd: string,
  files: string[],
  now: number,
  exists: (paneId: string) => boolean,
): Collision[] {
  const out: Collision[] = [];
  for (const file of files) {
    const key = `${folder_key(cwd)}|${file}`;
    const list = (t.records.get(key) ?? []).filter((r) => now - r.at < EDIT_WINDOW_MS && exists(r.paneId));
    const mine = list.find((r) => r.paneId === paneId);
    if (mine) mine.at = now;
    else list.push({ paneId, at: now });
    t.records.set(key, list);
    const other = list.find((r) => r.paneId !== paneId);
    if (!other) continue;
    const pair = `${key}|${[paneId, other.paneId].sort().join("+")}`;
    const last = t.warned.get(pair);
    if (last !== undefined && now - last < EDIT_WINDOW_MS) continue;
    t.warned.set(pair, now);
    out.push({ otherPaneId: other.paneId, file });
  }
  return out;
}

export function forget_edits(t: EditTracker, paneId: string): void {
  for (const [key, list] of t.records) {
    const left = list.filter((r) => r.paneId !== paneId);
    if (left.length) t.records.set(key, left);
    else t.records.delete(key);
  }
}

export function collision_text(otherAgent: string, thisAgent: string, file: string): string {
  const subject = otherAgent === thisAgent ? `Two ${thisAgent} sessions` : `${otherAgent} and ${thisAgent}`;
  return `${subject} are both editing ${file} — One may overwrite the other. Start one in its own worktree (New session → in a git worktree) to keep them apart.`;
}

// ---------------------------------------------------------------- panes

const edits = new_edit_tracker();

// The edits a pane's rows show, against the other panes' in its folder.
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

export function forget_pane_edits(paneId: string): void {
  forget_edits(edits, paneId);
}

// For tests: every pane's edits forgotten.
export function reset_edit_collisions(): void {
  edits.records.clear();
  edits.warned.clear();
}
