import { RotateCcw, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { host_api } from "../host/host_api";
import { set_ui } from "../state/actions";
import { show_toast } from "../state/toasts";
import { error_text } from "../ui/panel_ops";
import { checkpoint_meta, restore_description, type Checkpoint, type CheckpointStat } from "./rows";

const STAT_ROWS = 20;

// A repository's checkpoints, their comparisons with the working tree, and
// the clock their ages are told by. changes: the Changes list's latest
// answer; each new one means the working tree moved, and the comparisons are
// made again.
function useCheckpoints(path: string, changes: unknown) {
  const [list, setList] = useState<Checkpoint[] | null>(null);
  const [stats, setStats] = useState<ReadonlyMap<string, CheckpointStat>>(new Map());
  const [now, setNow] = useState(Date.now());
  const alive = useRef(true);
  const shown = useRef<Checkpoint[]>([]);
  // One round of comparisons at a time; a change of the tree meanwhile asks
  // for one more round after it.
  const comparing = useRef(false);
  const again = useRef(false);

  const compare = (cps: Checkpoint[]) => {
    if (comparing.current) {
      again.current = true;
      return;
    }
    comparing.current = true;
    const asked = cps.slice(0, STAT_ROWS).map((cp) =>
      host_api.checkpointStat(path, cp.sha).then(
        (st) => alive.current && setStats((m) => new Map(m).set(cp.id, st as unknown as CheckpointStat)),
        () => undefined,
      ),
    );
    void Promise.all(asked).then(() => {
      comparing.current = false;
      if (alive.current && again.current) {
        again.current = false;
        compare(shown.current);
      }
    });
  };

  const load = async () => {
    let answer: Checkpoint[];
    try {
      answer = (await host_api.checkpointList(path)) as unknown as Checkpoint[];
    } catch {
      if (alive.current) setList([]);
      return;
    }
    if (!alive.current) return;
    shown.current = answer;
    setList(answer);
    setNow(Date.now());
    compare(answer);
  };

  useEffect(() => {
    alive.current = true;
    shown.current = [];
    void load();
    const timer = setInterval(() => setNow(Date.now()), 20000);
    return () => {
      alive.current = false;
      clearInterval(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path]);

  // The working tree moved since the view drew its comparisons.
  const seen = useRef(changes);
  useEffect(() => {
    if (seen.current === changes) return;
    seen.current = changes;
    if (shown.current.length > 0) compare(shown.current);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [changes]);

  return { list, stats, now, load };
}

// The three questions the view asks, each running its command once
// answered: busy holds the buttons while it runs, done reloads the list.
interface Asked {
  path: string;
  busy: (on: boolean) => void;
  done: () => void;
}

function ask_create({ path, busy, done }: Asked): void {
  set_ui({
    prompt: {
      title: "Create checkpoint",
      message:
        "Saves the current state of every file, including untracked ones, so you can roll back later. Your branch, commits and staging area aren't touched.",
      placeholder: "Label, e.g. Before refactor",
      confirmLabel: "Create checkpoint",
      confirmOnly: false,
      onSubmit: (text) => {
        busy(true);
        host_api
          .checkpointCreate(path, text === "" ? "Manual checkpoint" : text, true)
          .then(
            (cp) => {
              if (cp !== null) show_toast("Checkpoint saved", "success");
              done();
            },
            (e) => show_toast(`Couldn't create checkpoint — ${error_text(e)}`, "error"),
          )
          .finally(() => busy(false));
      },
    },
  });
}

function ask_restore({ path, busy, done }: Asked, cp: Checkpoint): void {
  set_ui({
    prompt: {
      title: `Restore “${cp.label}”?`,
      message:
        "Files go back to how they were at this checkpoint. Your current state is checkpointed first, so you can undo this. Files created after the checkpoint are kept.",
      confirmLabel: "Restore files",
      confirmOnly: true,
      danger: true,
      onSubmit: () => {
        busy(true);
        host_api
          .checkpointRestore(path, cp.sha)
          .then(
            (r) => {
              const count = (list: unknown) => (Array.isArray(list) ? list.length : 0);
              show_toast(`Restored “${cp.label}” — ${restore_description(count(r.keptNewFiles), count(r.removedNewFiles))}`, "success");
              done();
            },
            (e) => show_toast(`Couldn't restore — ${error_text(e)}`, "error"),
          )
          .finally(() => busy(false));
      },
    },
  });
}

function remove({ path, done }: Asked, cp: Checkpoint): Promise<void> {
  return host_api.checkpointDelete(path, cp.id).then(
    () => done(),
    (e) => void show_toast(`Couldn't delete the checkpoint — ${error_text(e)}`, "error"),
  );
}

function CheckpointRow({ cp, first, stat, now, busy, asked }: {
  cp: Checkpoint;
  first: boolean;
  stat: CheckpointStat | undefined;
  now: number;
  busy: boolean;
  asked: Asked;
}) {
  return (
    <li className="cp-row" data-sha={cp.sha}>
      <span className={`cp-dot${first ? " first" : ""}`} />
      <div className="cp-text">
        <div className="cp-label">{cp.label}</div>
        <div className="cp-meta">{checkpoint_meta(cp, stat, now)}</div>
      </div>
      <div className="cp-actions">
        <button className="icon-btn" data-tip="Restore this checkpoint" aria-label="Restore this checkpoint" disabled={busy} onClick={() => ask_restore(asked, cp)}>
          <RotateCcw size={13} />
        </button>
        <button className="icon-btn" data-tip="Delete checkpoint" aria-label="Delete checkpoint" disabled={busy} onClick={() => void remove(asked, cp)}>
          <Trash2 size={13} />
        </button>
      </div>
    </li>
  );
}

export function CheckpointsView({ path, changes }: { path: string; changes: unknown }) {
  const { list, stats, now, load } = useCheckpoints(path, changes);
  const [busy, setBusy] = useState(false);
  const asked: Asked = { path, busy: setBusy, done: () => void load() };

  return (
    <div className="sp-body checkpoints">
      <div className="cp-intro">
        <h3>Roll back anything an agent did</h3>
        <p>A checkpoint is taken before each agent starts in this repo. Make one yourself before a risky change.</p>
      </div>
      <button className="cp-create" disabled={busy} onClick={() => ask_create(asked)}>
        Create checkpoint
      </button>
      {list === null ? (
        <div className="skeleton">
          {[0, 1, 2].map((i) => (
            <div key={i} className="skeleton-row" />
          ))}
        </div>
      ) : list.length === 0 ? (
        <div className="empty-state">
          <h3>No checkpoints yet</h3>
          <p>They appear here when an agent starts in this repo.</p>
        </div>
      ) : (
        <ol className="cp-list">
          {list.map((cp, i) => (
            <CheckpointRow key={cp.id} cp={cp} first={i === 0} stat={stats.get(cp.id)} now={now} busy={busy} asked={asked} />
          ))}
        </ol>
      )}
    </div>
  );
}
