import { ChevronRight, Code2, FilePlus, Folder, FolderOpen, Maximize2, Minimize2, Search, X, Eye } from "lucide-react";
import { useEffect, useLayoutEffect, useReducer, useRef, useState } from "react";
import { host_api } from "../host/host_api";
import type { CodeChange, CodeChanged } from "../host/types";
import { listen, type Unlisten } from "../ipc";
import { set_ui } from "../state/actions";
import { getState, useApp } from "../state/app_state";
import { update_settings } from "../settings/update";
import { show_toast } from "../state/toasts";
import { close_side_panel, error_text } from "../ui/panel_ops";
import { agent_line_count, base_extensions, clear_agent_lines, disk_transaction, EditorState, EditorView, make_state } from "./editor";
import { load_grammar } from "./grammar";
import { kept_view, unsaved_prompt } from "./kept";
import {
  age_text,
  base_name,
  clamp_width,
  file_note,
  folders_to_relist,
  follow_target,
  git_marks,
  grammar_key,
  language_name,
  line_break,
  merge_edited,
  moved_tab,
  own_echo,
  parent_folder,
  rank_files,
  read_outcome,
  save_outcome,
  DELETED_NOTE,
  type EditedFile,
  type Written,
} from "./logic";
import { useLayer } from "../ui/layer";
import { terminal_may_focus } from "../keys/focus";
import "./code.css";

interface Entry {
  name: string;
  path: string;
  dir: boolean;
}

interface CodeTab {
  path: string;
  state: EditorState;
  mtime: number;
  dirty: boolean;
  conflict: boolean;
  note?: string;
  // Not UTF-8: shown read-only, since saving would replace the bytes that
  // are not text.
  lossy: boolean;
  // Bumped by each read from disk; only the latest one is applied.
  reads: number;
  // The text the file held when last read or saved (null with a note).
  disk: string | null;
  // Its file went away while it had unsaved edits: the text stays editable
  // and Save makes the file again.
  gone: boolean;
}

interface FileAnswer {
  text: string | null;
  size: number;
  mtime: number;
  binary: boolean;
  lossy?: boolean;
}

const HIGHLIGHT_MS = 4000;
const MARKS_DELAY_MS = 800;
// Files read per batch looking for where a closed-over file went.
const MOVE_LOOKS = 16;


// The view's mutable model; React renders it on `render()`. It outlives the
// view on screen: its space keeps it while the page runs.
class Model {
  tabs: CodeTab[] = [];
  active: string | null = null;
  edited: EditedFile[] = [];
  tree = new Map<string, Entry[]>();
  expanded = new Set<string>([""]);
  marks: Record<string, string> = {};
  written: Record<string, Written> = {};
  cursorText = "";
  view: EditorView | null = null;
  // True while the view is on screen, watching the folder.
  alive = false;
  highlightTimer: ReturnType<typeof setTimeout> | null = null;
  marksTimer: ReturnType<typeof setTimeout> | null = null;
  render: () => void = () => {};
  constructor(public root: string) {}

  tab(path: string | null): CodeTab | undefined {
    return this.tabs.find((t) => t.path === path);
  }

  shown(): CodeTab | undefined {
    return this.tab(this.active);
  }

  stash(): void {
    const cur = this.shown();
    if (cur && this.view) cur.state = this.view.state;
  }

  show(path: string): void {
    if (this.active === path) return;
    this.stash();
    const t = this.tab(path);
    if (!t) return;
    this.active = path;
    this.view?.setState(t.state);
    this.cursorText = "";
    this.render();
  }

  async list_dir(rel: string): Promise<void> {
    try {
      const entries = (await host_api.codeListDir(this.root, rel)) as unknown as Entry[];
      if (!this.alive) return;
      this.tree.set(rel, entries);
      this.render();
    } catch {
      // The folder stays at "Loading…".
    }
  }

  async load_marks(): Promise<void> {
    let marks: Record<string, string> = {};
    try {
      marks = git_marks(await host_api.gitChanges(this.root));
    } catch {
      marks = {};
    }
    if (!this.alive) return;
    this.marks = marks;
    this.render();
  }

  extensions = base_extensions({
    save: () => void this.save(false),
    edited: () => {
      const t = this.shown();
      if (t && !t.dirty) {
        t.dirty = true;
        this.render();
      }
    },
    cursor: (text) => {
      this.cursorText = text;
      this.render();
    },
  });

  async build_state(path: string, file: FileAnswer): Promise<EditorState> {
    if (file.text === null || file.binary) return make_state("", this.extensions, null, true);
    const grammar = await load_grammar(grammar_key(base_name(path))).catch(() => null);
    return make_state(file.text, this.extensions, grammar, !!file.lossy, line_break(file.text));
  }

  // The user is at work in the shown tab: its editor has the keyboard, or
  // its text is unsaved.
  busy(): boolean {
    return !!this.view?.hasFocus || !!this.shown()?.dirty;
  }

  // `follow`: opened for an agent's change, behind the tab the user is busy in.
  async open(path: string, quiet = false, follow = false): Promise<void> {
    if (this.tab(path)) {
      if (!(follow && this.busy())) this.show(path);
      return;
    }
    let file: FileAnswer;
    try {
      file = (await host_api.codeRead(this.root, path)) as unknown as FileAnswer;
    } catch (e) {
      if (!quiet) show_toast(error_text(e), "error");
      return;
    }
    const state = await this.build_state(path, file);
    if (!this.alive || this.tab(path)) return;
    const note = file_note(file);
    const tab: CodeTab = { path, state, mtime: file.mtime, dirty: false, conflict: false, note, lossy: !!file.lossy, reads: 0, disk: note ? null : file.text, gone: false };
    if (follow && this.busy()) {
      this.tabs.push(tab);
      this.render();
      return;
    }
    this.stash();
    this.tabs.push(tab);
    this.active = path;
    this.view?.setState(state);
    this.cursorText = "";
    this.render();
  }

  close(path: string, confirmed = false): void {
    const t = this.tab(path);
    if (!t) return;
    if (t.dirty && !confirmed) {
      set_ui({ prompt: unsaved_prompt(path, () => this.close(path, true)) });
      return;
    }
    this.tabs = this.tabs.filter((x) => x !== t);
    if (this.active === path) {
      const last = this.tabs[this.tabs.length - 1];
      this.active = null;
      if (last) {
        this.active = last.path;
        this.view?.setState(last.state);
      } else {
        this.view?.setState(make_state("", this.extensions, null, false));
      }
    }
    this.render();
  }

  async save(overwrite: boolean): Promise<void> {
    const t = this.shown();
    if (!t || t.note || t.lossy || !this.view) return;
    const path = t.path;
    const text = this.view.state.sliceDoc();
    const mine: Written = { text, mtime: null };
    this.written[path] = mine;
    let outcome;
    try {
      // A file gone from disk is made again, but not over one another
      // program made there meanwhile (an expected time of 0 writes only
      // where no file is).
      outcome = save_outcome({ ok: true, mtime: await host_api.codeWrite(this.root, path, text, overwrite ? null : t.gone ? 0 : t.mtime) });
    } catch (e) {
      if (this.written[path] === mine) delete this.written[path];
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
      const current = this.active === path && this.view ? this.view.state : t.state;
      t.dirty = current.sliceDoc() !== text;
      if (this.active === path && this.view) t.state = this.view.state;
    } else if (outcome.kind === "ask-overwrite") {
      t.conflict = true;
      if (this.alive) set_ui({
        prompt: {
          title: `${base_name(path)} changed on disk`,
          message: "An agent (or another program) saved this file after you opened it. Overwrite their version with yours?",
          confirmLabel: "Overwrite",
          confirmOnly: true,
          danger: true,
          onSubmit: () => void this.save(true),
        },
      });
    } else {
      show_toast(outcome.text, "error");
      // Its folder may be gone too: another name keeps the text.
      if (t.gone && this.alive) this.ask_save_as(t);
    }
    this.render();
  }

  ask_save_as(t: CodeTab): void {
    set_ui({
      prompt: {
        title: "Save as…",
        message: "A path inside this space for the file.",
        initial: t.path,
        placeholder: "folder/file name",
        confirmLabel: "Save",
        confirmOnly: false,
        onSubmit: (rel) => void this.save_as(t, rel.trim()),
      },
    });
  }

  // Writes the tab's text under another name, never over an existing file
  // without asking, and moves the tab there.
  async save_as(t: CodeTab, rel: string, overwrite = false): Promise<void> {
    const path = rel.replace(/\\/g, "/").replace(/^\.\//, "");
    if (!path || !this.tabs.includes(t)) return;
    if (path !== t.path && this.tab(path)) {
      show_toast(`Couldn't save — ${path} is open in another tab`, "error");
      return;
    }
    const text = this.active === t.path && this.view ? this.view.state.sliceDoc() : t.state.sliceDoc();
    const mine: Written = { text, mtime: null };
    this.written[path] = mine;
    let mtime: number;
    try {
      // Expecting a time of 0 writes only where no file is.
      mtime = await host_api.codeWrite(this.root, path, text, overwrite ? null : 0);
    } catch (e) {
      if (this.written[path] === mine) delete this.written[path];
      const err = error_text(e);
      if (err.includes("changed-on-disk")) {
        set_ui({
          prompt: {
            title: `${base_name(path)} already exists`,
            message: "Replace it with this text?",
            confirmLabel: "Replace",
            confirmOnly: true,
            danger: true,
            onSubmit: () => void this.save_as(t, path, true),
          },
        });
      } else show_toast(err, "error");
      return;
    }
    mine.mtime = mtime;
    this.move_tab(t, path);
    t.mtime = mtime;
    t.disk = text;
    t.gone = false;
    t.conflict = false;
    t.dirty = (this.active === t.path && this.view ? this.view.state : t.state).sliceDoc() !== text;
    this.render();
  }

  // Saves one tab, shown or not, without asking: a file changed on disk is
  // left as it is and reported. Answers the failure's text, or null.
  async write_tab(t: CodeTab): Promise<string | null> {
    if (t.note || t.lossy || !t.dirty) return null;
    const shown = this.active === t.path && this.view;
    const text = shown ? this.view!.state.sliceDoc() : t.state.sliceDoc();
    const mine: Written = { text, mtime: null };
    this.written[t.path] = mine;
    try {
      mine.mtime = await host_api.codeWrite(this.root, t.path, text, t.gone ? 0 : t.mtime);
    } catch (e) {
      if (this.written[t.path] === mine) delete this.written[t.path];
      const err = error_text(e);
      if (err.includes("changed-on-disk")) {
        t.conflict = true;
        this.render();
        return `${t.path} changed on disk`;
      }
      return err;
    }
    t.mtime = mine.mtime;
    t.disk = text;
    t.gone = false;
    t.conflict = false;
    t.dirty = (this.active === t.path && this.view ? this.view.state : t.state).sliceDoc() !== text;
    if (this.active === t.path && this.view) t.state = this.view.state;
    this.render();
    return null;
  }

  save_unsaved = async (): Promise<string[]> => {
    const failed: string[] = [];
    for (const t of this.tabs.filter((x) => x.dirty)) {
      const err = await this.write_tab(t);
      if (err) failed.push(err);
    }
    return failed;
  };

  move_tab(t: CodeTab, path: string): void {
    if (this.active === t.path) this.active = path;
    t.path = path;
    t.note = undefined;
  }

  // Fades the agent-line highlight of the shown tab a while after the last change.
  fade_highlight(): void {
    if (this.highlightTimer) clearTimeout(this.highlightTimer);
    this.highlightTimer = setTimeout(() => {
      if (this.alive && this.view) clear_agent_lines(this.view);
    }, HIGHLIGHT_MS);
  }

  apply_disk_text(t: CodeTab, text: string): void {
    const shown = this.active === t.path && this.view;
    const state = shown ? this.view!.state : t.state;
    const tr = disk_transaction(state, text);
    if (!tr) return;
    if (shown) {
      this.view!.dispatch(tr);
      this.fade_highlight();
    } else {
      t.state = tr.state;
    }
  }

  // A clean tab takes the file's new text; one the user typed into while the
  // file was read is only marked in conflict, never overwritten.
  async reload(t: CodeTab, back = false): Promise<void> {
    const read = ++t.reads;
    let file: FileAnswer;
    try {
      file = (await host_api.codeRead(this.root, t.path)) as unknown as FileAnswer;
    } catch {
      return; // A file that can't be read now keeps its text.
    }
    if (!this.alive || !this.tabs.includes(t)) return;
    const outcome = read_outcome(t, read, file, back);
    if (outcome === "keep") return;
    if (outcome === "conflict") {
      t.conflict = true;
      t.gone = false;
      this.render();
      return;
    }
    if (outcome === "same") {
      t.mtime = file.mtime;
      t.gone = false;
      this.render();
      return;
    }
    if (outcome === "rebuild") {
      const state = await this.build_state(t.path, file);
      if (!this.alive || read_outcome(t, read, file, back) !== "rebuild") return;
      t.lossy = !!file.lossy;
      t.state = state;
      if (this.active === t.path) this.view?.setState(state);
    } else {
      this.apply_disk_text(t, file.text!);
    }
    t.disk = file.text;
    t.gone = false;
    t.mtime = file.mtime;
    t.conflict = false;
    this.render();
  }

  // The view comes on screen for its folder: list it, and, when the view
  // was here before, catch up with what changed on disk while it was away.
  async start(): Promise<void> {
    const listed = [...this.tree.keys()].filter((f) => f === "" || this.expanded.has(f));
    for (const folder of listed.length ? listed : [""]) void this.list_dir(folder);
    void this.load_marks();
    if (this.shown() && agent_line_count(this.view!.state) > 0) this.fade_highlight();
    for (const t of this.tabs) {
      if (t.note) continue;
      await this.reload(t, true);
      if (!this.alive) return;
    }
  }

  async read(path: string): Promise<FileAnswer | null> {
    try {
      return (await host_api.codeRead(this.root, path)) as unknown as FileAnswer;
    } catch {
      return null;
    }
  }

  // Drops the reports of the view's own saves: the file holds exactly what
  // the view wrote. The disk time the watcher saw becomes the tab's.
  async outside(changes: CodeChange[]): Promise<CodeChange[]> {
    const out: CodeChange[] = [];
    for (const c of changes) {
      const mine = this.written[c.path];
      if (!mine || c.kind === "remove") {
        if (mine && c.kind === "remove") delete this.written[c.path];
        out.push(c);
        continue;
      }
      const file = await this.read(c.path);
      if (!own_echo(mine, file)) {
        delete this.written[c.path];
        out.push(c);
        continue;
      }
      const t = this.tab(c.path);
      if (t && file && mine.mtime !== null && t.mtime === mine.mtime) t.mtime = file.mtime;
    }
    return out;
  }

  async on_changed(payload: CodeChanged): Promise<void> {
    if (payload.root !== this.root) return;
    const changes = await this.outside(payload.changes);
    if (changes.length === 0 || !this.alive) return;
    const now = Date.now();
    this.edited = merge_edited(this.edited, changes, now);
    for (const folder of folders_to_relist(changes, (f) => this.tree.get(f), this.expanded)) void this.list_dir(folder);
    if (this.marksTimer) clearTimeout(this.marksTimer);
    this.marksTimer = setTimeout(() => void this.load_marks(), MARKS_DELAY_MS);
    this.render();
    // A tab whose file went away follows it to a file that appeared holding
    // its text (a rename, git mv, a move by delete and create).
    const removed = new Set(changes.filter((c) => c.kind === "remove" && this.tab(c.path)).map((c) => c.path));
    const moved = new Set<string>();
    let looked = 0;
    for (const c of changes) {
      if (c.kind === "remove" || this.tab(c.path) || looked >= MOVE_LOOKS) continue;
      if (!this.tabs.some((t) => removed.has(t.path) || t.gone || t.note === DELETED_NOTE)) break;
      looked++;
      const file = await this.read(c.path);
      if (!this.alive) return;
      if (!file || file.text === null) continue;
      const t = moved_tab(this.tabs, removed, file.text);
      if (!t) continue;
      removed.delete(t.path);
      this.move_tab(t, c.path);
      t.mtime = file.mtime;
      t.gone = false;
      moved.add(c.path);
      this.render();
    }
    for (const c of changes) {
      if (moved.has(c.path)) continue;
      const t = this.tab(c.path);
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
        await this.reload(t);
      }
      if (!this.alive) return;
      this.render();
    }
    if (getState().settings.codeFollow) {
      const target = follow_target(changes);
      if (target) await this.open(target, true, true);
    }
  }
}

// The last opening of the view that gave it the keyboard.
let keys_for_opening = 0;

export function CodeView({ spaceId, root, hidden = false, opened = 0 }: { spaceId: string; root: string; hidden?: boolean; opened?: number }) {
  const [, render] = useReducer((n: number) => n + 1, 0);
  const model = useRef<Model | null>(null);
  if (!model.current) model.current = kept_view(spaceId, root, () => new Model(root));
  const m = model.current;
  const host = useRef<HTMLDivElement>(null);
  const [maximised, setMaximised] = useState(false);
  const [quickOpen, setQuickOpen] = useState(false);
  // A file picked in Go to file takes the keyboard once its text is drawn.
  const [typeIn, setTypeIn] = useState<string | null>(null);
  const [now, setNow] = useState(Date.now());
  const follow = useApp((s) => s.settings.codeFollow);
  const width = useApp((s) => s.settings.codeWidth);
  const spaceName = useApp((s) => s.spaces.find((sp) => sp.id === s.activeSpaceId)?.name ?? "");

  useLayoutEffect(() => {
    m.alive = true;
    m.render = render;
    m.view = new EditorView({ state: m.shown()?.state ?? make_state("", m.extensions, null, false), parent: host.current! });
    void m.start();
    host_api.codeWatch(root).catch((e) => show_toast(error_text(e), "error"));
    let unlisten: Unlisten | null = null;
    let gone = false;
    void listen<CodeChanged>("code-changed", (msg) => void m.on_changed(msg.payload)).then((u) => {
      if (gone) u();
      else unlisten = u;
    });
    const clock = setInterval(() => setNow(Date.now()), 5000);
    // Under WebDriver the end-to-end suite reads the shown document here.
    if (navigator.webdriver) Object.assign(window, { __corvane_e2e_code: { text: () => m.view?.state.sliceDoc() ?? null } });
    return () => {
      gone = true;
      m.stash();
      m.alive = false;
      m.render = () => {};
      unlisten?.();
      clearInterval(clock);
      if (m.marksTimer) clearTimeout(m.marksTimer);
      if (m.highlightTimer) clearTimeout(m.highlightTimer);
      void host_api.codeUnwatch();
      m.view?.destroy();
      m.view = null;
    };
  }, [m, root, render]);

  // Hidden, the view keeps its tabs but gives up the keyboard; shown again,
  // the editor measures itself afresh.
  const aside = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    if (!hidden) m.view?.requestMeasure();
    else if (aside.current?.contains(document.activeElement)) (document.activeElement as HTMLElement).blur();
  }, [m, hidden]);

  // Opened (Ctrl+Shift+I, the palette): the keys go to the view, whose own
  // keys (Ctrl+P, Ctrl+W, Ctrl+S, Escape) then work. Not into the text: a
  // user typing there keeps agents' files from being followed.
  useLayoutEffect(() => {
    if (hidden || opened <= keys_for_opening) return;
    keys_for_opening = opened;
    // An overlay keeps the keys it has.
    if (terminal_may_focus()) aside.current?.focus({ preventScroll: true });
  }, [hidden, opened]);

  useLayoutEffect(() => {
    if (typeIn === null) return;
    setTypeIn(null);
    const t = m.shown();
    if (t?.path === typeIn && !t.note) m.view?.focus();
  }, [m, typeIn]);

  const closeView = () => close_side_panel("code");

  const onKeyDown = (e: React.KeyboardEvent) => {
    const ctrl = e.ctrlKey && !e.shiftKey && !e.altKey;
    if (ctrl && e.key.toLowerCase() === "p") {
      e.preventDefault();
      setQuickOpen(true);
    } else if (ctrl && e.key.toLowerCase() === "s" && !(e.target as HTMLElement).closest(".cm-editor")) {
      // The editor saves by itself; elsewhere in the view (a tab, the tree) too.
      e.preventDefault();
      void m.save(false);
    } else if (ctrl && e.key.toLowerCase() === "w") {
      e.preventDefault();
      if (m.active) m.close(m.active);
    } else if (e.key === "Escape" && !(e.target as HTMLElement).closest(".cm-search")) {
      e.preventDefault();
      if (quickOpen) setQuickOpen(false);
      else closeView();
    }
  };

  const startResize = (e: React.PointerEvent) => {
    const startX = e.clientX;
    const start = width;
    document.body.classList.add("resizing-col");
    const move = (ev: PointerEvent) => update_settings({ codeWidth: clamp_width(start, startX, ev.clientX, window.innerWidth) });
    const up = () => {
      document.body.classList.remove("resizing-col");
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const shown = m.shown();
  const editorVisible = !!shown && !shown.note;
  return (
    <aside
      ref={aside}
      className={`code-view${maximised ? " maximised" : ""}`}
      aria-label="Code"
      // A click on the view's bare parts keeps the keyboard in the view.
      tabIndex={-1}
      data-keyboard-home
      aria-hidden={hidden || undefined}
      style={hidden ? { display: "none" } : maximised ? undefined : { width }}
      onKeyDown={onKeyDown}
      data-agent-lines={shown && m.view ? agent_line_count(m.view.state) : 0}
    >
      {!maximised && <div className="cv-resize" onPointerDown={startResize} />}
      <div className="cv-head">
        <Code2 size={14} />
        <span className="cv-title">Code</span>
        <span className="cv-space">{spaceName}</span>
        <span className="cv-spacer" />
        <button className={`cv-toggle${follow ? " on" : ""}`} aria-pressed={follow} onClick={() => update_settings({ codeFollow: !follow })}>
          <Eye size={13} /> Follow agents
        </button>
        <button className="icon-btn" data-tip="Go to file|Ctrl+P" aria-label="Go to file" onClick={() => setQuickOpen(true)}>
          <Search size={14} />
        </button>
        <button className="icon-btn" data-tip={maximised ? "Restore" : "Maximise"} aria-label={maximised ? "Restore" : "Maximise"} onClick={() => setMaximised(!maximised)}>
          {maximised ? <Minimize2 size={14} /> : <Maximize2 size={14} />}
        </button>
        <button className="icon-btn" data-tip="Close|Ctrl+Shift+I" aria-label="Close" onClick={closeView}>
          <X size={14} />
        </button>
      </div>
      <div className="cv-body">
        <div className="cv-side">
          <div className="cv-section">
            <div className="cv-heading">
              Edited <span className="cv-count">{m.edited.length || ""}</span>
            </div>
            {m.edited.length === 0 ? (
              <div className="cv-hint">Files agents change show up here as they're written.</div>
            ) : (
              m.edited.slice(0, 12).map((e) => (
                <button key={e.path} className="cv-edited" onClick={() => void m.open(e.path)} data-path={e.path}>
                  <span className={`cv-kind ${e.kind}`}>{e.kind === "create" ? <FilePlus size={11} /> : e.kind === "write" ? "•" : "×"}</span>
                  <span className="cv-name">{base_name(e.path)}</span>
                  <span className="cv-folder">{parent_folder(e.path)}</span>
                  <span className="cv-age">{age_text(e.at, now)}</span>
                </button>
              ))
            )}
          </div>
          <div className="cv-section cv-files">
            <div className="cv-heading">Files</div>
            <Tree m={m} rel="" depth={0} />
          </div>
        </div>
        <div className="cv-main">
          <div className="cv-tabs" role="tablist">
            {m.tabs.map((t) => (
              <div
                key={t.path}
                role="tab"
                aria-selected={t.path === m.active}
                className={`cv-tab${t.path === m.active ? " active" : ""}${t.conflict ? " conflict" : ""}`}
                title={t.path}
                onMouseDown={(e) => {
                  if (e.button === 0) {
                    // The keyboard goes to the tab's text, so Ctrl+S saves it.
                    e.preventDefault();
                    m.show(t.path);
                    if (!t.note) m.view?.focus();
                  }
                  if (e.button === 1) {
                    e.preventDefault();
                    m.close(t.path);
                  }
                }}
              >
                <span className="cv-tab-name">{base_name(t.path)}</span>
                {t.dirty && <span className="cv-dirty">●</span>}
                <button
                  className="cv-tab-x"
                  aria-label="Close"
                  onMouseDown={(e) => e.stopPropagation()}
                  onClick={() => m.close(t.path)}
                >
                  <X size={11} />
                </button>
              </div>
            ))}
          </div>
          <div className="cv-editor" ref={host} style={{ display: editorVisible ? undefined : "none" }} />
          {!editorVisible && (
            <div className="cv-placeholder">
              {shown?.note ? (
                <h3>{shown.note}</h3>
              ) : (
                <>
                  <h3>Watch agents work</h3>
                  <p>
                    Open a file from the tree, or press <kbd>Ctrl+P</kbd>. With <b>Follow agents</b> on, each file opens here the moment an agent
                    writes it, with the new lines highlighted.
                  </p>
                </>
              )}
            </div>
          )}
        </div>
      </div>
      <div className="cv-status">
        {shown ? (
          <>
            <span className="cv-path">{shown.path}</span>
            {shown.conflict && !shown.gone && <span className="cv-conflict">Changed on disk</span>}
            {shown.gone && <span className="cv-conflict">Deleted on disk</span>}
            {shown.gone && (
              <button className="cv-save-as" onClick={() => m.ask_save_as(shown)}>
                Save as…
              </button>
            )}
            {shown.lossy && <span className="cv-conflict">Read-only: not UTF-8 text</span>}
            <span className="cv-spacer" />
            {m.cursorText && <span>{m.cursorText}</span>}
            <span>{language_name(base_name(shown.path))}</span>
            {!shown.lossy && <span>{shown.dirty ? "Unsaved · Ctrl+S" : "Saved"}</span>}
          </>
        ) : (
          <span className="cv-dim">{root}</span>
        )}
      </div>
      {quickOpen && (
        <GoToFile
          root={root}
          onOpen={(p) =>
            void m.open(p).then(() => {
              if (m.shown()?.path === p) setTypeIn(p);
            })
          }
          onClose={() => setQuickOpen(false)}
        />
      )}
    </aside>
  );
}

function markColour(letter: string): string {
  if (letter === "A" || letter === "?") return "green";
  if (letter === "D") return "red";
  if (letter === "R") return "blue";
  return "amber";
}

function Tree({ m, rel, depth }: { m: Model; rel: string; depth: number }) {
  const entries = m.tree.get(rel);
  if (!entries) {
    return (
      <div className="cv-row cv-loading" style={{ paddingLeft: 10 + 12 * depth }}>
        Loading…
      </div>
    );
  }
  const marked = Object.keys(m.marks);
  return (
    <>
      {entries.map((e) => {
        if (e.dir) {
          const open = m.expanded.has(e.path);
          const dirty = marked.some((p) => p.startsWith(`${e.path}/`));
          return (
            <div key={e.path}>
              <button
                className={`cv-row cv-dir${dirty ? " amber" : ""}`}
                style={{ paddingLeft: 8 + 12 * depth }}
                data-path={e.path}
                onClick={() => {
                  if (open) m.expanded.delete(e.path);
                  else {
                    // Listed afresh: folders made inside it meanwhile report nothing.
                    m.expanded.add(e.path);
                    void m.list_dir(e.path);
                  }
                  m.render();
                }}
              >
                <ChevronRight size={11} className={open ? "turned" : ""} />
                {open ? <FolderOpen size={12} /> : <Folder size={12} />}
                <span className="cv-name">{e.name}</span>
              </button>
              {open && <Tree m={m} rel={e.path} depth={depth + 1} />}
            </div>
          );
        }
        const mark = m.marks[e.path];
        return (
          <button
            key={e.path}
            className={`cv-row cv-file${mark ? ` ${markColour(mark)}` : ""}${m.active === e.path ? " shown" : ""}`}
            style={{ paddingLeft: 8 + 12 * depth + 11 }}
            data-path={e.path}
            onClick={() => void m.open(e.path)}
          >
            <span className="cv-name">{e.name}</span>
            {mark && <span className="cv-mark">{mark === "?" ? "U" : mark}</span>}
          </button>
        );
      })}
    </>
  );
}

function GoToFile({ root, onOpen, onClose }: { root: string; onOpen: (p: string) => void; onClose: () => void }) {
  const [files, setFiles] = useState<string[] | null>(null);
  const [query, setQuery] = useState("");
  const [sel, setSel] = useState(0);
  useEffect(() => {
    let live = true;
    host_api.codeListFiles(root).then(
      (f) => live && setFiles(f),
      () => live && setFiles([]),
    );
    return () => {
      live = false;
    };
  }, [root]);
  const shown = files ? rank_files(files, query) : [];
  const layer = useRef<HTMLDivElement>(null);
  useLayer(layer);
  const pick = (p: string) => {
    onOpen(p);
    onClose();
  };
  return (
    <div ref={layer} className="cv-quick" role="dialog" aria-label="Go to file">
      <input
        autoFocus
        onBlur={onClose}
        placeholder="Go to file"
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setSel(0);
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") {
            e.preventDefault();
            setSel((s) => Math.min(s + 1, Math.max(0, shown.length - 1)));
          } else if (e.key === "ArrowUp") {
            e.preventDefault();
            setSel((s) => Math.max(0, s - 1));
          } else if (e.key === "Enter") {
            e.preventDefault();
            if (shown[sel]) pick(shown[sel]);
          } else if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            onClose();
          }
        }}
      />
      <div className="cv-quick-list">
        {files === null ? (
          <div className="cv-hint">Listing files…</div>
        ) : shown.length === 0 ? (
          <div className="cv-hint">No matching files</div>
        ) : (
          shown.map((p, i) => (
            <div
              key={p}
              className={`cv-quick-row${i === sel ? " selected" : ""}`}
              onMouseEnter={() => setSel(i)}
              onMouseDown={(e) => {
                e.preventDefault();
                pick(p);
              }}
            >
              <span className="cv-name">{base_name(p)}</span> <span className="cv-folder">{parent_folder(p)}</span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
