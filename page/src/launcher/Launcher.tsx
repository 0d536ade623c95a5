// The "New session" launcher: agents on a chosen provider, shells, and the
// folder dialog, drawn where it was opened.
import { FolderOpen, GitBranch } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { host_api } from "../host/host_api";
import { default_shell, new_pane, pick_folder_space } from "../layout/ops";
import { keys_for } from "../keys/shortcut_list";
import { LocalModelChip } from "./LocalModelChip";
import { getState, useApp } from "../state/app_state";
import { active_space, close_transient, set_ui, space_git } from "../state/actions";
import type { AgentProfile, ShellProfile } from "../state/types";
import { AgentIcon, ShellIcon } from "../ui/AgentIcon";
import { Segmented } from "../ui/Segmented";
import { agent_second_line, can_run_on, launcher_agents, launcher_position, LAUNCHER_WIDTH, type Provider } from "../agents/decide";
import { launch_agent, launch_agent_in_worktree, redetect_agents } from "./ops";
import { useLayer } from "../ui/layer";

interface Entry {
  key: string;
  icon: ReactNode;
  label: string;
  detail?: string;
  hint?: string;
  dim?: boolean;
  section?: string;
  run: () => void;
}

const PROVIDERS: { value: Provider; label: string }[] = [
  { value: "account", label: "Account" },
  { value: "openrouter", label: "OpenRouter" },
  { value: "ollama", label: "Local" },
];

export function Launcher() {
  const at = useApp((s) => s.ui.launcher);
  if (!at) return null;
  return <LauncherMenu x={at.x} y={at.y} />;
}

// Opened: the agents looked for again, whether an OpenRouter key is there
// (null until known), and a press outside closes the launcher.
function useLauncherOpened(): boolean | null {
  const [hasKey, setHasKey] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    redetect_agents();
    host_api.openrouterStatus().then(
      (st) => live && setHasKey(st.configured),
      () => live && setHasKey(false),
    );
    const close = (e: MouseEvent) => {
      if (!(e.target instanceof Element) || !e.target.closest(".launcher, .launcher-submenu")) set_ui({ launcher: null });
    };
    window.addEventListener("mousedown", close, true);
    return () => {
      live = false;
      window.removeEventListener("mousedown", close, true);
    };
  }, []);
  return hasKey;
}

interface EntryChoices {
  agents: AgentProfile[];
  shells: ShellProfile[];
  showAll: boolean;
  showEvery: () => void;
  provider: Provider;
  model: string;
  worktree: boolean;
  isRepo: boolean;
  spaceId: string | undefined;
}

// The launcher's rows: agents (those to install after a "more" row until it
// is chosen), shells, and the folder dialog.
function launcher_entries(c: EntryChoices): Entry[] {
  const list: Entry[] = [];
  const { shown, more } = launcher_agents(c.agents, c.showAll);
  const choose = (agent: AgentProfile) => () => {
    if (agent.installed && !can_run_on(agent.id, c.provider)) return;
    const options = c.provider === "account" ? { provider: c.provider } : { provider: c.provider, model: c.model || undefined };
    close_transient();
    if (agent.installed && c.worktree && c.isRepo) launch_agent_in_worktree(agent.id, c.spaceId, options);
    else launch_agent(agent.id, { spaceId: c.spaceId, ...options });
  };
  shown.forEach((agent, i) =>
    list.push({
      key: `agent:${agent.id}`,
      section: i === 0 ? "Agents" : undefined,
      icon: <AgentIcon agentId={agent.id} />,
      label: agent.name,
      detail: agent_second_line(agent, c.provider, c.model),
      dim: !agent.installed || !can_run_on(agent.id, c.provider),
      run: choose(agent),
    }),
  );
  if (more > 0) list.push({ key: "more", icon: <span className="launcher-more-dot" />, label: `${more} more you can install`, run: c.showEvery });
  c.shells.forEach((shell, i) =>
    list.push({
      key: `shell:${shell.id}`,
      section: i === 0 ? "Shells" : undefined,
      icon: <ShellIcon kind={shell.kind} />,
      label: shell.name,
      // The shell a new tab starts.
      hint: shell.id === default_shell() ? keys_for("New tab") : undefined,
      run: () => {
        close_transient();
        new_pane({ where: "tab", profileId: shell.id });
      },
    }),
  );
  list.push({
    key: "folder",
    icon: <FolderOpen size={16} aria-hidden />,
    label: "Open folder as space…",
    hint: keys_for("Open folder as space"),
    run: () => {
      close_transient();
      void pick_folder_space();
    },
  });
  return list;
}

function LauncherMenu({ x, y }: { x: number; y: number }) {
  const agents = useApp((s) => s.profiles.agents);
  const shells = useApp((s) => s.profiles.shells);
  const space = useApp(active_space);
  const isRepo = useApp((s) => !!space_git(s, space?.id)?.isRepo);
  const openrouterModel = useApp((s) => s.settings.openrouterModel);
  const ollamaModel = useApp((s) => s.settings.ollamaModel);
  const [showAll, setShowAll] = useState(false);
  const [provider, setProvider] = useState<Provider>(() => (getState().settings.defaultProvider as Provider) || "account");
  const [worktree, setWorktree] = useState(false);
  const [selected, setSelected] = useState(0);
  const hasKey = useLauncherOpened();
  const box = useRef<HTMLDivElement>(null);
  useLayer(box);

  const model = provider === "openrouter" ? openrouterModel : provider === "ollama" ? ollamaModel : "";
  const spaceId = space?.id;
  const entries = useMemo(
    () => launcher_entries({ agents, shells, showAll, showEvery: () => setShowAll(true), provider, model, worktree, isRepo, spaceId }),
    [agents, shells, showAll, provider, model, worktree, isRepo, spaceId],
  );
  const sel = Math.min(selected, entries.length - 1);
  const pos = launcher_position(x, y, window.innerWidth, window.innerHeight);

  const choose_provider = (p: Provider) => {
    if (p === "openrouter" && hasKey === false) {
      set_ui({ launcher: null, settings: true, settingsSection: "models" });
      return;
    }
    setProvider(p);
  };

  const on_key = (e: React.KeyboardEvent) => {
    if (e.target instanceof HTMLInputElement) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const n = entries.length;
      setSelected((sel + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
    } else if (e.key === "Enter") {
      e.preventDefault();
      entries[sel]?.run();
    } else if (e.key === "Escape") {
      e.preventDefault();
      close_transient();
    }
  };

  return (
    <div
      ref={box}
      className="launcher"
      role="menu"
      aria-label="New session"
      tabIndex={-1}
      style={{ left: pos.left, top: pos.top, width: LAUNCHER_WIDTH, maxHeight: pos.maxHeight }}
      onKeyDown={on_key}
    >
      <EntryList entries={entries} selected={sel} select={setSelected} />
      <div className="launcher-runon">
        <span className="launcher-runon-label">Run on</span>
        <Segmented label="Run on" options={PROVIDERS} value={provider} onChange={choose_provider} />
        {provider === "openrouter" && (
          <button type="button" className="model-chip" onClick={() => set_ui({ modelPicker: true })}>
            {openrouterModel || "Choose model"}
          </button>
        )}
        {provider === "ollama" && <LocalModelChip />}
      </div>
      <div className="launcher-footer">
        <span className="launcher-where">Starts in {space?.name ?? ""}</span>
        <label className={`launcher-worktree${isRepo ? "" : " disabled"}`} title={isRepo ? "Start in a new git worktree" : "This space isn't a git repository"}>
          <input type="checkbox" role="switch" disabled={!isRepo} checked={worktree && isRepo} onChange={(e) => setWorktree(e.target.checked)} />
          <GitBranch size={12} aria-hidden /> Worktree
        </label>
      </div>
    </div>
  );
}

function EntryList({ entries, selected, select }: { entries: Entry[]; selected: number; select: (i: number) => void }) {
  return (
    <div className="launcher-list">
      {entries.map((entry, i) => (
        <div key={entry.key}>
          {entry.section && <div className="launcher-section">{entry.section}</div>}
          <button
            type="button"
            role="menuitem"
            className={`launcher-item${i === selected ? " selected" : ""}${entry.dim ? " dim" : ""}`}
            data-key={entry.key}
            onMouseEnter={() => select(i)}
            onClick={entry.run}
          >
            <span className="launcher-icon">{entry.icon}</span>
            <span className="launcher-text">
              <span className="launcher-label">{entry.label}</span>
              {entry.detail && <span className="launcher-detail">{entry.detail}</span>}
            </span>
            {entry.hint && <span className="launcher-hint">{entry.hint}</span>}
          </button>
        </div>
      ))}
    </div>
  );
}
