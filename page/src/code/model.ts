// The code view's model: its tabs, the folder tree and git marks, the
// editor they are shown in, and reading files from disk into tabs.
import { host_api } from "../host/host_api";
import { set_ui } from "../state/actions";
import { show_toast } from "../state/toasts";
import { error_text } from "../ui/panel_ops";
import { after_next_frame } from "../ui/slices";
import { agent_line_count, base_extensions, clear_agent_lines, disk_transaction, EditorState, EditorView, make_state } from "./editor";
import { load_grammar } from "./grammar";
import { unsaved_prompt } from "./kept";
import { base_name, file_note, git_marks, grammar_key, line_break, read_outcome, type EditedFile, type Written } from "./logic";
import { marked_folders, tree_rows, type Entry, type TreeRow } from "./tree_rows";

export interface CodeTab {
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

export interface FileAnswer {
  text: string | null;
  size: number;
  mtime: number;
  binary: boolean;
  lossy?: boolean;
}

const HIGHLIGHT_MS = 4000;

// The view's mutable model; React renders it on `render()`. It outlives the
// view on screen: its space keeps it while the page runs.
export class Model {
  tabs: CodeTab[] = [];
  active: string | null = null;
  edited: EditedFile[] = [];
  tree = new Map<string, Entry[]>();
  // Folders whose listing failed, with why: said in the tree, never left
  // at "Loading…".
  listFailed = new Map<string, string>();
  expanded = new Set<string>([""]);
  marks = new Map<string, string>();
  // The folders above marked paths, found once per load of the marks.
  markedFolders = new Set<string>();
  private rowsCache: TreeRow[] | null = null;
  written = new Map<string, Written>();
  cursorText = "";
  view: EditorView | null = null;
  // True while the view is on screen, watching the folder.
  alive = false;
  highlightTimer: ReturnType<typeof setTimeout> | null = null;
  marksTimer: ReturnType<typeof setTimeout> | null = null;
  render: () => void = () => {};
  // From the start of a drawing of the view until it is on screen.
  drawing = false;
  // Set by the view: saving lives beside the model, not in it.
  on_save: () => void = () => {};
  save_unsaved?: () => Promise<string[]>;
  constructor(public root: string) {}

  forget_lists(): void {
    this.tree.clear();
    this.listFailed.clear();
    this.expanded = new Set([""]);
    this.marks = new Map();
    this.markedFolders = new Set();
    this.rowsCache = null;
    this.edited = [];
  }

  // The tree's rows, made again only after the tree, its open folders or
  // the marks changed (not at each key typed in the editor).
  tree_rows(): TreeRow[] {
    this.rowsCache ??= tree_rows(this.tree, this.expanded, this.marks, this.markedFolders, this.listFailed);
    return this.rowsCache;
  }

  toggle_folder(path: string): void {
    if (this.expanded.has(path)) this.expanded.delete(path);
    else {
      // Listed afresh: folders made inside it meanwhile report nothing.
      this.expanded.add(path);
      void this.list_dir(path);
    }
    this.rowsCache = null;
    this.render();
  }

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
      this.listFailed.delete(rel);
    } catch (e) {
      if (!this.alive) return;
      this.tree.delete(rel);
      this.listFailed.set(rel, error_text(e));
    }
    this.rowsCache = null;
    this.render();
  }

  async load_marks(): Promise<void> {
    let marks = new Map<string, string>();
    try {
      marks = git_marks(await host_api.gitChanges(this.root));
    } catch {
      // No marks outside a repository.
    }
    if (!this.alive) return;
    this.marks = marks;
    this.markedFolders = marked_folders(marks);
    this.rowsCache = null;
    this.render();
  }

  extensions = base_extensions({
    save: () => this.on_save(),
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
    const listing = Promise.all((listed.length ? listed : [""]).map((folder) => this.list_dir(folder)));
    // git over a large repository beside the view's first frames held them
    // (the longest 60 ms on 100,000 files, 30 with the tree drawn first).
    void listing.then(after_next_frame).then(() => {
      if (this.alive) void this.load_marks();
    });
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

}
