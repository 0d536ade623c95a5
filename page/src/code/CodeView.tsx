import { Code2, FilePlus, Maximize2, Minimize2, Search, X, Eye } from "lucide-react";
import { useCallback, useLayoutEffect, useReducer, useRef, useState, type RefObject } from "react";
import { host_api } from "../host/host_api";
import type { CodeChanged } from "../host/types";
import { listen, type Unlisten } from "../ipc";
import { useApp } from "../state/app_state";
import { subscribed } from "../state/faults";
import { update_settings } from "../settings/update";
import { show_toast } from "../state/toasts";
import { close_side_panel, error_text } from "../ui/panel_ops";
import { agent_line_count, make_state, EditorView } from "./editor";
import { GoToFile } from "./GoToFile";
import { kept_view } from "./kept";
import { age_text, base_name, clamp_width, language_name, parent_folder } from "./logic";
import { Model } from "./model";
import { ask_save_as, save_shown, save_unsaved } from "./saving";
import { Tree } from "./Tree";
import { on_changed } from "./watch";
import { terminal_may_focus } from "../keys/focus";
import "./code.css";

function new_model(root: string): Model {
  const m = new Model(root);
  m.on_save = () => void save_shown(m, false);
  m.save_unsaved = () => save_unsaved(m);
  return m;
}

// Entries of the Edited list drawn above the tree.
const EDITED_SHOWN = 12;

// The last opening of the view that gave it the keyboard.
let keys_for_opening = 0;

// The space's kept model of the view, marked while it draws: a drawing that
// failed leaves the mark, and its lists are read again next time.
function useKeptModel(spaceId: string, root: string): Model {
  const model = useRef<Model | null>(null);
  if (!model.current) {
    const kept = kept_view(spaceId, root, () => new_model(root));
    if (kept.drawing) kept.forget_lists();
    model.current = kept;
  }
  const m = model.current;
  m.drawing = true;
  useLayoutEffect(() => {
    m.drawing = false;
  });
  return m;
}

// While the view is built: its editor in host, the folder watched, the
// watcher's changes taken in, and the clock the Edited list's ages follow.
function useEditorAndWatch(m: Model, root: string, host: RefObject<HTMLDivElement | null>, render: () => void, tick: (now: number) => void) {
  useLayoutEffect(() => {
    m.alive = true;
    m.render = render;
    m.view = new EditorView({ state: m.shown()?.state ?? make_state("", m.extensions, null, false), parent: host.current! });
    void m.start();
    host_api.codeWatch(root).catch((e) => show_toast(error_text(e), "error"));
    let unlisten: Unlisten | null = null;
    let gone = false;
    subscribed(
      "changes to the files",
      listen<CodeChanged>("code-changed", (msg) => void on_changed(m, msg.payload)).then((u) => {
        if (gone) u();
        else unlisten = u;
      }),
    );
    const clock = setInterval(() => tick(Date.now()), 5000);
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
  }, [m, root, render, host, tick]);
}

// Where the keyboard goes as the view is hidden, opened, or given a file
// from Go to file (typeIn: its path, once its text is drawn).
function useViewKeyboard(m: Model, aside: RefObject<HTMLElement | null>, hidden: boolean, opened: number, typeIn: string | null, typed: () => void) {
  // Hidden, the view keeps its tabs but gives up the keyboard; shown again,
  // the editor measures itself afresh.
  useLayoutEffect(() => {
    if (!hidden) m.view?.requestMeasure();
    else if (aside.current?.contains(document.activeElement)) (document.activeElement as HTMLElement).blur();
  }, [m, hidden, aside]);

  // Opened (Ctrl+Shift+I, the palette): the keys go to the view, whose own
  // keys (Ctrl+P, Ctrl+W, Ctrl+S, Escape) then work. Not into the text: a
  // user typing there keeps agents' files from being followed.
  useLayoutEffect(() => {
    if (hidden || opened <= keys_for_opening) return;
    keys_for_opening = opened;
    // An overlay keeps the keys it has.
    if (terminal_may_focus()) aside.current?.focus({ preventScroll: true });
  }, [hidden, opened, aside]);

  useLayoutEffect(() => {
    if (typeIn === null) return;
    typed();
    const t = m.shown();
    if (t?.path === typeIn && !t.note) m.view?.focus();
  }, [m, typeIn, typed]);
}

// The view's own keys: Ctrl+P, Ctrl+S (outside the editor, which saves by
// itself), Ctrl+W, and Escape (outside the editor's search).
function view_key(e: React.KeyboardEvent, m: Model, quickOpen: boolean, setQuickOpen: (open: boolean) => void): void {
  const ctrl = e.ctrlKey && !e.shiftKey && !e.altKey;
  if (ctrl && e.key.toLowerCase() === "p") {
    e.preventDefault();
    setQuickOpen(true);
  } else if (ctrl && e.key.toLowerCase() === "s" && !(e.target as HTMLElement).closest(".cm-editor")) {
    e.preventDefault();
    void save_shown(m, false);
  } else if (ctrl && e.key.toLowerCase() === "w") {
    e.preventDefault();
    if (m.active) m.close(m.active);
  } else if (e.key === "Escape" && !(e.target as HTMLElement).closest(".cm-search")) {
    e.preventDefault();
    if (quickOpen) setQuickOpen(false);
    else close_side_panel("code");
  }
}

// The view's edge dragged: its width follows the pointer.
function start_resize(e: React.PointerEvent, width: number): void {
  const startX = e.clientX;
  document.body.classList.add("resizing-col");
  const move = (ev: PointerEvent) => update_settings({ codeWidth: clamp_width(width, startX, ev.clientX, window.innerWidth) });
  const up = () => {
    document.body.classList.remove("resizing-col");
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
}

export function CodeView({ spaceId, root, hidden = false, opened = 0 }: { spaceId: string; root: string; hidden?: boolean; opened?: number }) {
  const [, render] = useReducer((n: number) => n + 1, 0);
  const m = useKeptModel(spaceId, root);
  const host = useRef<HTMLDivElement>(null);
  const aside = useRef<HTMLElement>(null);
  // The side column, once drawn: the tree scrolls in it.
  const [side, setSide] = useState<HTMLDivElement | null>(null);
  const [maximised, setMaximised] = useState(false);
  const [quickOpen, setQuickOpen] = useState(false);
  // A file picked in Go to file takes the keyboard once its text is drawn.
  const [typeIn, setTypeIn] = useState<string | null>(null);
  const [now, setNow] = useState(Date.now());
  const width = useApp((s) => s.settings.codeWidth);
  useEditorAndWatch(m, root, host, render, setNow);
  const typed = useCallback(() => setTypeIn(null), []);
  useViewKeyboard(m, aside, hidden, opened, typeIn, typed);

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
      onKeyDown={(e) => view_key(e, m, quickOpen, setQuickOpen)}
      data-agent-lines={shown && m.view ? agent_line_count(m.view.state) : 0}
    >
      {!maximised && <div className="cv-resize" onPointerDown={(e) => start_resize(e, width)} />}
      <CodeHead maximised={maximised} setMaximised={setMaximised} openQuick={() => setQuickOpen(true)} />
      <div className="cv-body">
        <div className="cv-side" ref={setSide}>
          <EditedList m={m} now={now} />
          <div className="cv-section cv-files">
            <div className="cv-heading">Files</div>
            <Tree m={m} rows={m.tree_rows()} active={m.active} side={side} above={Math.min(m.edited.length, EDITED_SHOWN)} />
          </div>
        </div>
        <div className="cv-main">
          <CodeTabs m={m} />
          <div className="cv-editor" ref={host} style={{ display: editorVisible ? undefined : "none" }} />
          {!editorVisible && <EditorPlaceholder note={shown?.note} />}
        </div>
      </div>
      <StatusLine m={m} root={root} />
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

function CodeHead({ maximised, setMaximised, openQuick }: { maximised: boolean; setMaximised: (on: boolean) => void; openQuick: () => void }) {
  const follow = useApp((s) => s.settings.codeFollow);
  const spaceName = useApp((s) => s.spaces.find((sp) => sp.id === s.activeSpaceId)?.name ?? "");
  return (
    <div className="cv-head">
      <Code2 size={14} />
      <span className="cv-title">Code</span>
      <span className="cv-space" dir="auto">{spaceName}</span>
      <span className="cv-spacer" />
      <button
        className={`cv-toggle${follow ? " on" : ""}`}
        aria-pressed={follow}
        aria-label="Follow agents"
        onClick={() => update_settings({ codeFollow: !follow })}
      >
        <Eye size={13} /> <span className="cv-toggle-word">Follow agents</span>
      </button>
      <button className="icon-btn" data-tip="Go to file|Ctrl+P" aria-label="Go to file" onClick={openQuick}>
        <Search size={14} />
      </button>
      <button className="icon-btn" data-tip={maximised ? "Restore" : "Maximise"} aria-label={maximised ? "Restore" : "Maximise"} onClick={() => setMaximised(!maximised)}>
        {maximised ? <Minimize2 size={14} /> : <Maximize2 size={14} />}
      </button>
      <button className="icon-btn" data-tip="Close|Ctrl+Shift+I" aria-label="Close" onClick={() => close_side_panel("code")}>
        <X size={14} />
      </button>
    </div>
  );
}

function EditedList({ m, now }: { m: Model; now: number }) {
  return (
    <div className="cv-section">
      <div className="cv-heading">
        Edited <span className="cv-count">{m.edited.length || ""}</span>
      </div>
      {m.edited.length === 0 ? (
        <div className="cv-hint">Files agents change show up here as they're written.</div>
      ) : (
        m.edited.slice(0, EDITED_SHOWN).map((e) => (
          <button key={e.path} className="cv-edited" onClick={() => void m.open(e.path)} data-path={e.path}>
            <span className={`cv-kind ${e.kind}`}>{e.kind === "create" ? <FilePlus size={11} /> : e.kind === "write" ? "•" : "×"}</span>
            <span className="cv-name">{base_name(e.path)}</span>
            <span className="cv-folder">{parent_folder(e.path)}</span>
            <span className="cv-age">{age_text(e.at, now)}</span>
          </button>
        ))
      )}
    </div>
  );
}

function CodeTabs({ m }: { m: Model }) {
  return (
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
          <button className="cv-tab-x" aria-label="Close" onMouseDown={(e) => e.stopPropagation()} onClick={() => m.close(t.path)}>
            <X size={11} />
          </button>
        </div>
      ))}
    </div>
  );
}

function EditorPlaceholder({ note }: { note: string | undefined }) {
  return (
    <div className="cv-placeholder">
      {note ? (
        <h3>{note}</h3>
      ) : (
        <>
          <h3>Watch agents work</h3>
          <p>
            Open a file from the tree, or press <kbd>Ctrl+P</kbd>. With <b>Follow agents</b> on, each file opens here the moment an agent writes
            it, with the new lines highlighted.
          </p>
        </>
      )}
    </div>
  );
}

function StatusLine({ m, root }: { m: Model; root: string }) {
  const shown = m.shown();
  return (
    <div className="cv-status">
      {shown ? (
        <>
          <span className="cv-path">{shown.path}</span>
          {shown.conflict && !shown.gone && <span className="cv-conflict">Changed on disk</span>}
          {shown.gone && <span className="cv-conflict">Deleted on disk</span>}
          {shown.gone && (
            <button className="cv-save-as" onClick={() => ask_save_as(m, shown)}>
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
  );
}
