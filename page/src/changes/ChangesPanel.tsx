import { GitBranch, RefreshCw, X, ExternalLink, CornerDownLeft, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { plugins } from "../registry/plugins";
import { host_api } from "../host/host_api";
import type { SecretFinding } from "../host/types";
import { active_space, space_git } from "../state/actions";
import { getState, useApp } from "../state/app_state";
import { show_toast } from "../state/toasts";
import { close_side_panel, error_text } from "../ui/panel_ops";
import { Segmented } from "../ui/Segmented";
import { useKeysBackOnClose } from "../ui/layer";
import { CheckpointsView } from "./CheckpointsView";
import { DiffBody } from "./DiffBody";
import { useScrollBox, visible_range } from "../ui/scroll_box";
import { after_next_frame } from "../ui/slices";
import {
  diff_name,
  editor_file,
  row_counts,
  row_tooltip,
  secret_heading,
  split_path,
  status_label,
  status_letter,
  summary,
  type Change,
} from "./rows";

const POLL_MS = 3000;

// The changes of a folder's working tree, asked again every few seconds
// while the window has the focus, and the secrets planted in them, scanned
// whenever the list is replaced (stale answers are dropped).
function useChanges(folder: string) {
  const [list, setList] = useState<Change[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [findings, setFindings] = useState<SecretFinding[]>([]);
  const lastJson = useRef("");
  const loading = useRef(false);
  const listVersion = useRef(0);
  const folderRef = useRef(folder);
  folderRef.current = folder;

  const load = async (): Promise<void> => {
    const path = folderRef.current;
    if (!path || loading.current) return;
    loading.current = true;
    try {
      const answer = await host_api.gitChanges(path);
      if (path !== folderRef.current) return;
      const json = JSON.stringify(answer);
      if (json !== lastJson.current) {
        lastJson.current = json;
        listVersion.current++;
        setList(answer as Change[]);
      }
      setError(null);
    } catch (e) {
      if (path !== folderRef.current) return;
      lastJson.current = "";
      listVersion.current++;
      setError(error_text(e));
      setList([]);
    } finally {
      loading.current = false;
    }
  };

  useEffect(() => {
    lastJson.current = "";
    setList(null);
    setFindings([]);
    // The panel's first frame is drawn before git runs over the repository.
    void after_next_frame().then(load);
    const timer = setInterval(() => {
      if (getState().windowFocused) void load();
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [folder]);

  useEffect(() => {
    if (!list || list.length === 0) {
      setFindings([]);
      return;
    }
    const version = listVersion.current;
    const path = folder;
    host_api.secretScan(path).then(
      (f) => version === listVersion.current && path === folderRef.current && setFindings(f),
      () => version === listVersion.current && path === folderRef.current && setFindings([]),
    );
  }, [list, folder]);

  return { list, error, findings, load };
}

// The diff of the selected file. Only the answer to the latest request is
// shown: a big file's diff may come after the user has moved on. Until
// another file's diff comes, the box says it is loading rather than show the
// last file's under this name.
function useDiff(selected: string | null, list: Change[] | null, folder: string) {
  const [text, setText] = useState("");
  const asked = useRef(0);
  const [diffFor, setDiffFor] = useState<string | null>(null);
  const [pending, setPending] = useState<string | null>(null);
  useEffect(() => {
    if (selected === null) {
      asked.current++;
      setText("");
      setDiffFor(null);
      setPending(null);
      return;
    }
    const entry = list?.find((c) => c.path === selected);
    if (!entry) return;
    const mine = ++asked.current;
    setPending(entry.path);
    const show = (answer: string) => {
      if (mine !== asked.current) return;
      setText(answer);
      setDiffFor(entry.path);
      setPending(null);
    };
    host_api.gitDiff(folder, entry.path, entry.status === "??").then(show, (e) => show(error_text(e)));
  }, [selected, list, folder]);
  return { text, loading: pending !== null && pending !== diffFor };
}

export function ChangesPanel() {
  useKeysBackOnClose();
  const space = useApp(active_space);
  const git = useApp((s) => space_git(s, space?.id));
  const folder = space?.path ?? "";
  const { list, error, findings, load } = useChanges(folder);
  const [selected, setSelected] = useState<string | null>(null);
  const [view, setView] = useState<"changes" | "checkpoints">("changes");
  const diff = useDiff(selected, list, folder);
  useEffect(() => setSelected(null), [folder]);

  const notRepo = error !== null && error.includes("not a git repository");

  return (
    <aside className="side-panel wide changes-panel" aria-label="Changes" data-keyboard-home>
      <PanelHead title={view === "changes" ? "Changes" : "Checkpoints"} space={space?.name} branch={git?.branch} refresh={view === "changes" ? load : null} />
      <Segmented
        options={[
          { value: "changes", label: "Changes", count: list?.length ?? 0 },
          { value: "checkpoints", label: "Checkpoints" },
        ]}
        value={view}
        onChange={setView}
      />
      {view === "checkpoints" ? (
        notRepo ? (
          <Empty title="Not a git repository" text="Checkpoints need a git repo. Open one as a space to use them." />
        ) : (
          <CheckpointsView path={folder} changes={list} />
        )
      ) : (
        <div className="sp-body">
          {findings.length > 0 && <SecretWarning findings={findings} onSelect={setSelected} />}
          <ChangesBody list={list} error={error} notRepo={notRepo} selected={selected} onSelect={(p) => setSelected(p === selected ? null : p)} />
          {selected !== null && (
            <DiffView path={selected} root={git?.root ?? folder} text={diff.text} loading={diff.loading} onClose={() => setSelected(null)} />
          )}
        </div>
      )}
    </aside>
  );
}

function PanelHead({ title, space, branch, refresh }: {
  title: string;
  space: string | undefined;
  branch: string | null | undefined;
  // The list's reload, when the panel shows it.
  refresh: (() => Promise<void>) | null;
}) {
  const [spinning, setSpinning] = useState(false);
  const reload = () => {
    if (!refresh) return;
    setSpinning(true);
    void refresh().finally(() => setTimeout(() => setSpinning(false), 400));
  };
  return (
    <div className="sp-head">
      <div className="sp-title">
        <h2>{title}</h2>
        <div className="sp-sub">
          <span>{space}</span>
          {branch && (
            <span className="sp-branch">
              <GitBranch size={12} /> {branch}
            </span>
          )}
        </div>
      </div>
      {refresh && (
        <button className={`icon-btn${spinning ? " spinning" : ""}`} title="Refresh" aria-label="Refresh" onClick={reload}>
          <RefreshCw size={14} />
        </button>
      )}
      <button className="icon-btn" data-tip="Close|Esc" aria-label="Close" onClick={() => close_side_panel("changes")}>
        <X size={14} />
      </button>
    </div>
  );
}

function SecretWarning({ findings, onSelect }: { findings: SecretFinding[]; onSelect: (path: string) => void }) {
  return (
    <div className="secret-warning" role="alert">
      <strong>{secret_heading(findings.length)}</strong>
      <p>Move it to an environment variable or a git-ignored .env file before committing.</p>
      <ul>
        {findings.slice(0, 5).map((f, i) => (
          <li key={i}>
            <a href="#" onClick={(e) => (e.preventDefault(), onSelect(f.file))}>
              {f.file}:{f.line}
            </a>{" "}
            <code>{f.preview}</code>
          </li>
        ))}
      </ul>
    </div>
  );
}

function ChangesBody({ list, error, notRepo, selected, onSelect }: {
  list: Change[] | null;
  error: string | null;
  notRepo: boolean;
  selected: string | null;
  onSelect: (path: string) => void;
}) {
  if (list === null)
    return (
      <div className="skeleton">
        {[0, 1, 2, 3].map((i) => (
          <div key={i} className="skeleton-row" />
        ))}
      </div>
    );
  if (notRepo) return <Empty title="Not a git repository" text="Open a folder that's a git repo as a space to review what agents changed." />;
  if (error !== null) return <Empty title="Couldn't read changes" text={error} />;
  if (list.length === 0) return <Empty title="Working tree clean" text="There are no uncommitted changes in this space." />;
  return (
    <>
      <Summary list={list} />
      <ChangeList list={list} selected={selected} onSelect={onSelect} />
    </>
  );
}

// The selected file's diff under a head of what can be done with it.
function DiffView({ path, root, text, loading, onClose }: {
  path: string;
  root: string;
  text: string;
  loading: boolean;
  onClose: () => void;
}) {
  const openEditor = () => {
    const s = getState();
    const editor = s.settings.editor || s.profiles.editor || "";
    host_api.openInEditor(editor, editor_file(root, path), null, null).catch((e) =>
      show_toast(`Couldn't open the editor — ${error_text(e)}`, "error"),
    );
  };
  const insertPath = () => {
    const pane = getState().focusedPaneId;
    if (!pane) return;
    plugins.paste_text(pane, `${path} `);
    plugins.focus_terminal(pane);
  };
  const copyDiff = () => {
    if (!text || loading) return;
    host_api.clipboardWrite(text).then(
      () => show_toast("Diff copied — Paste it into an agent to discuss the change", "success"),
      () => undefined,
    );
  };
  return (
    <div className="diff-view">
      <div className="diff-head">
        <span className="diff-path" title={diff_name(path)}>
          <bdi dir="ltr">{diff_name(path)}</bdi>
        </span>
        <button className="icon-btn" data-tip="Open in editor" aria-label="Open in editor" onClick={openEditor}>
          <ExternalLink size={13} />
        </button>
        <button className="icon-btn" data-tip="Insert path into the focused pane" aria-label="Insert path into the focused pane" onClick={insertPath}>
          <CornerDownLeft size={13} />
        </button>
        <button className="icon-btn" data-tip="Copy diff" aria-label="Copy diff" onClick={copyDiff}>
          <Copy size={13} />
        </button>
        <button className="icon-btn" data-tip="Close diff" aria-label="Close diff" onClick={onClose}>
          <X size={13} />
        </button>
      </div>
      {loading ? (
        <div className="diff-body diff-loading" role="status">
          Loading diff…
        </div>
      ) : (
        <DiffBody text={text} />
      )}
    </div>
  );
}

function Summary({ list }: { list: Change[] }) {
  const s = summary(list);
  return (
    <div className="change-summary">
      {s.files}
      {s.showCounts && (
        <>
          {" "}
          <span className="add">+{s.added}</span> <span className="del">−{s.removed}</span>
        </>
      )}
    </div>
  );
}

// Row heights of the list, normal and compact (set in changes.css).
const ROW_HEIGHT = 28;
const COMPACT_ROW_HEIGHT = 24;

// Only the rows in sight are drawn; the list keeps its full height so the
// scroll bar tells the truth.
function ChangeList({ list, selected, onSelect }: { list: Change[]; selected: string | null; onSelect: (path: string) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const view = useScrollBox(box);
  const rowHeight = selected ? COMPACT_ROW_HEIGHT : ROW_HEIGHT;
  const { first, end } = visible_range(view.top, view.height, rowHeight, list.length);
  return (
    <div ref={box} className={`change-list${selected ? " compact" : ""}`} data-count={list.length}>
      <div className="change-rows" style={{ height: list.length * rowHeight, paddingTop: first * rowHeight }}>
        {list.slice(first, end).map((c) => (
          <ChangeRow key={c.path} change={c} selected={c.path === selected} onClick={() => onSelect(c.path)} />
        ))}
      </div>
    </div>
  );
}

function ChangeRow({ change, selected, onClick }: { change: Change; selected: boolean; onClick: () => void }) {
  const { name, folder } = split_path(change.path);
  const counts = row_counts(change);
  const letter = status_letter(change.status);
  return (
    <button className={`change-row${selected ? " selected" : ""}`} title={row_tooltip(change)} onClick={onClick} data-path={change.path}>
      <span className={`st-letter st-${letter}`}>{letter}</span>
      <span className="cr-name">{name}</span>
      <span className="cr-folder">
        <bdi dir="ltr">{folder}</bdi>
      </span>
      <span className="cr-right">
        {counts ? (
          <>
            <span className="add">+{counts.added}</span> <span className="del">−{counts.removed}</span>
          </>
        ) : (
          status_label(change.status)
        )}
      </span>
    </button>
  );
}

export function Empty({ title, text }: { title: string; text: string }) {
  return (
    <div className="empty-state">
      <h3>{title}</h3>
      <p>{text}</p>
    </div>
  );
}
