// What the folder's watcher reports: the Edited list, the tree and git
// marks listed again, tabs following their files (changed, gone, back,
// moved), and follow mode opening what agents write.
import type { CodeChange, CodeChanged } from "../host/types";
import { getState } from "../state/app_state";
import { DELETED_NOTE, folders_to_relist, follow_target, merge_edited, moved_tab, own_echo } from "./logic";
import type { Model } from "./model";

const MARKS_DELAY_MS = 800;
// Files read per batch looking for where a closed-over file went.
const MOVE_LOOKS = 16;

// Drops the reports of the view's own saves: the file holds exactly what
// the view wrote. The disk time the watcher saw becomes the tab's.
async function outside(m: Model, changes: CodeChange[]): Promise<CodeChange[]> {
  const out: CodeChange[] = [];
  for (const c of changes) {
    const mine = m.written.get(c.path);
    if (!mine || c.kind === "remove") {
      if (mine && c.kind === "remove") m.written.delete(c.path);
      out.push(c);
      continue;
    }
    const file = await m.read(c.path);
    if (!own_echo(mine, file)) {
      m.written.delete(c.path);
      out.push(c);
      continue;
    }
    const t = m.tab(c.path);
    if (t && file && mine.mtime !== null && t.mtime === mine.mtime) t.mtime = file.mtime;
  }
  return out;
}

export async function on_changed(m: Model, payload: CodeChanged): Promise<void> {
  if (payload.root !== m.root) return;
  // git's marks follow every change, the view's own saves too.
  if (m.marksTimer) clearTimeout(m.marksTimer);
  m.marksTimer = setTimeout(() => void m.load_marks(), MARKS_DELAY_MS);
  const changes = await outside(m, payload.changes);
  if (changes.length === 0 || !m.alive) return;
  const now = Date.now();
  m.edited = merge_edited(m.edited, changes, now);
  for (const folder of folders_to_relist(changes, (f) => m.tree.get(f), m.expanded)) void m.list_dir(folder);
  m.render();
  // A tab whose file went away follows it to a file that appeared holding
  // its text (a rename, git mv, a move by delete and create).
  const removed = new Set(changes.filter((c) => c.kind === "remove" && m.tab(c.path)).map((c) => c.path));
  const moved = new Set<string>();
  let looked = 0;
  for (const c of changes) {
    if (c.kind === "remove" || m.tab(c.path) || looked >= MOVE_LOOKS) continue;
    if (!m.tabs.some((t) => removed.has(t.path) || t.gone || t.note === DELETED_NOTE)) break;
    looked++;
    const file = await m.read(c.path);
    if (!m.alive) return;
    if (!file || file.text === null) continue;
    const t = moved_tab(m.tabs, removed, file.text);
    if (!t) continue;
    removed.delete(t.path);
    m.move_tab(t, c.path);
    t.mtime = file.mtime;
    t.gone = false;
    moved.add(c.path);
    m.render();
  }
  for (const c of changes) {
    if (moved.has(c.path)) continue;
    const t = m.tab(c.path);
    if (!t) continue;
    if (c.kind === "remove") {
      if (!removed.has(c.path)) continue;
      // Unsaved text is never hidden: the tab says its file is gone.
      if (t.dirty) t.gone = true;
      else t.note = DELETED_NOTE;
    } else {
      // The file is back: the tab shows it again.
      if (t.note === DELETED_NOTE) {
        t.note = undefined;
        t.conflict = false;
      }
      await m.reload(t);
    }
    if (!m.alive) return;
    m.render();
  }
  if (getState().settings.codeFollow) {
    const target = follow_target(changes);
    if (target) await m.open(target, true, true);
  }
}
