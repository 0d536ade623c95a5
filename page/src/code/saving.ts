// Saving the view's tabs: Ctrl+S, Save as, and saving every unsaved tab
// before the window closes. Each save is noted as the view's own, so the
// watcher's report of it is not taken for another program's change.
import { host_api } from "../host/host_api";
import { set_ui } from "../state/actions";
import { show_toast } from "../state/toasts";
import { error_text } from "../ui/panel_ops";
import { base_name, save_outcome, type Written } from "./logic";
import type { CodeTab, Model } from "./model";

export async function save_shown(m: Model, overwrite: boolean): Promise<void> {
  const t = m.shown();
  if (!t || t.note || t.lossy || !m.view) return;
  const path = t.path;
  const text = m.view.state.sliceDoc();
  const mine: Written = { text, mtime: null };
  m.written.set(path, mine);
  let outcome;
  try {
    // A file gone from disk is made again, but not over one another
    // program made there meanwhile (an expected time of 0 writes only
    // where no file is).
    outcome = save_outcome({ ok: true, mtime: await host_api.codeWrite(m.root, path, text, overwrite ? null : t.gone ? 0 : t.mtime) });
  } catch (e) {
    if (m.written.get(path) === mine) m.written.delete(path);
    outcome = save_outcome({ ok: false, error: error_text(e) });
  }
  // The tab outlives the view on screen, so a save finished after a space
  // switch still marks it saved.
  if (outcome.kind === "saved") {
    mine.mtime = outcome.mtime;
    t.mtime = outcome.mtime;
    t.disk = text;
    t.gone = false;
    t.conflict = false;
    // Typing while the save was on its way keeps the tab unsaved.
    const current = m.active === path && m.view ? m.view.state : t.state;
    t.dirty = current.sliceDoc() !== text;
    if (m.active === path && m.view) t.state = m.view.state;
  } else if (outcome.kind === "ask-overwrite") {
    t.conflict = true;
    if (m.alive) set_ui({
      prompt: {
        title: `${base_name(path)} changed on disk`,
        message: "An agent (or another program) saved this file after you opened it. Overwrite their version with yours?",
        confirmLabel: "Overwrite",
        confirmOnly: true,
        danger: true,
        onSubmit: () => void save_shown(m, true),
      },
    });
  } else {
    show_toast(outcome.text, "error");
    // Its folder may be gone too: another name keeps the text.
    if (t.gone && m.alive) ask_save_as(m, t);
  }
  m.render();
}

export function ask_save_as(m: Model, t: CodeTab): void {
  set_ui({
    prompt: {
      title: "Save as…",
      message: "A path inside this space for the file.",
      initial: t.path,
      placeholder: "folder/file name",
      confirmLabel: "Save",
      confirmOnly: false,
      onSubmit: (rel) => void save_as(m, t, rel.trim()),
    },
  });
}

// Writes the tab's text under another name, never over an existing file
// without asking, and moves the tab there.
export async function save_as(m: Model, t: CodeTab, rel: string, overwrite = false): Promise<void> {
  const path = rel.replace(/\\/g, "/").replace(/^\.\//, "");
  if (!path || !m.tabs.includes(t)) return;
  if (path !== t.path && m.tab(path)) {
    show_toast(`Couldn't save — ${path} is open in another tab`, "error");
    return;
  }
  const text = m.active === t.path && m.view ? m.view.state.sliceDoc() : t.state.sliceDoc();
  const mine: Written = { text, mtime: null };
  m.written.set(path, mine);
  let mtime: number;
  try {
    // Expecting a time of 0 writes only where no file is; the folders the
    // user typed are made.
    mtime = await host_api.codeWrite(m.root, path, text, overwrite ? null : 0, true);
  } catch (e) {
    if (m.written.get(path) === mine) m.written.delete(path);
    const err = error_text(e);
    if (err.includes("changed-on-disk")) {
      set_ui({
        prompt: {
          title: `${base_name(path)} already exists`,
          message: "Replace it with this text?",
          confirmLabel: "Replace",
          confirmOnly: true,
          danger: true,
          onSubmit: () => void save_as(m, t, path, true),
        },
      });
    } else show_toast(err, "error");
    return;
  }
  mine.mtime = mtime;
  m.move_tab(t, path);
  t.mtime = mtime;
  t.disk = text;
  t.gone = false;
  t.conflict = false;
  t.dirty = (m.active === t.path && m.view ? m.view.state : t.state).sliceDoc() !== text;
  m.render();
}

// Saves one tab, shown or not, without asking: a file changed on disk is
// left as it is and reported. Answers the failure's text, or null.
export async function write_tab(m: Model, t: CodeTab): Promise<string | null> {
  if (t.note || t.lossy || !t.dirty) return null;
  const shown = m.active === t.path && m.view;
  const text = shown ? m.view!.state.sliceDoc() : t.state.sliceDoc();
  const mine: Written = { text, mtime: null };
  m.written.set(t.path, mine);
  try {
    mine.mtime = await host_api.codeWrite(m.root, t.path, text, t.gone ? 0 : t.mtime);
  } catch (e) {
    if (m.written.get(t.path) === mine) m.written.delete(t.path);
    const err = error_text(e);
    if (err.includes("changed-on-disk")) {
      t.conflict = true;
      m.render();
      return `${t.path} changed on disk`;
    }
    return err;
  }
  t.mtime = mine.mtime;
  t.disk = text;
  t.gone = false;
  t.conflict = false;
  t.dirty = (m.active === t.path && m.view ? m.view.state : t.state).sliceDoc() !== text;
  if (m.active === t.path && m.view) t.state = m.view.state;
  m.render();
  return null;
}

export async function save_unsaved(m: Model): Promise<string[]> {
  const failed: string[] = [];
  for (const t of m.tabs.filter((x) => x.dirty)) {
    const err = await write_tab(m, t);
    if (err) failed.push(err);
  }
  return failed;
};
