// The one road by which any surface starts or installs an agent: the
// provider and model decision, the automatic checkpoint, install panes that
// turn into the agent's pane, agents in new git worktrees, and the launcher.
import { plugins } from "../registry/plugins";
import { error_text, host_api } from "../host/host_api";
import { agent_shell, new_pane, open_space, reveal_pane } from "../layout/ops";
import { refresh_profiles as detect_profiles } from "../settings/update";
import { getState } from "../state/app_state";
import { active_space, set_ui, update_pane, update_tab, open_prompt, space_git } from "../state/actions";
import { show_toast } from "../state/toasts";
import { decide_provider } from "../agents/decide";

export interface LaunchAgentOptions {
  spaceId?: string;
  cwd?: string;
  tabName?: string;
  where?: "tab" | "right" | "down";
  targetPaneId?: string;
  provider?: string;
  model?: string;
}

// Install panes whose install succeeded and that wait for Enter.
const waiting = new Set<string>();

export function refresh_profiles(): Promise<void> {
  return detect_profiles(getState().settings.customAgents);
}

function catalog_agent(agentId: string) {
  return getState().profiles.agents.find((a) => a.id === agentId);
}

function agent_label(agentId: string): string {
  return catalog_agent(agentId)?.name ?? agentId;
}

export function launch_agent(agentId: string, options: LaunchAgentOptions = {}): string {
  const known = catalog_agent(agentId);
  if (known && !known.installed) {
    install_agent(agentId, options);
    return "";
  }
  const s = getState();
  const choice = decide_provider(agentId, options, s.settings);
  if (choice.kind === "no_model") {
    if (choice.provider === "openrouter") {
      show_toast("Pick an OpenRouter model first — Choose a default model in Settings → Models.", "error");
      set_ui({ modelPicker: true, launcher: null });
    } else {
      show_toast("Pick a local model first — Settings → Models → Local models.", "error");
      set_ui({ settings: true, settingsSection: "models", launcher: null });
    }
    return "";
  }
  const space = options.spaceId ? s.spaces.find((sp) => sp.id === options.spaceId) : active_space(s);
  if (space && s.settings.autoCheckpoint && space_git(s, space.id)?.isRepo) {
    host_api
      .checkpointCreate(options.cwd ?? space.path, `Before ${agent_label(agentId)}`, false)
      .then((cp) => {
        if (cp) show_toast("Checkpoint saved — Restore this state any time from Changes → Checkpoints.", "success");
      })
      .catch(() => undefined);
  }
  return new_pane({
    spaceId: space?.id,
    cwd: options.cwd ?? space?.path,
    tabName: options.tabName,
    where: options.where,
    targetPaneId: options.targetPaneId,
    agentId,
    provider: choice.provider,
    model: choice.model,
  });
}

export function install_agent(agentId: string, options: LaunchAgentOptions = {}): string {
  const agent = catalog_agent(agentId);
  if (!agent) return "";
  const running = Object.values(getState().panes).find((p) => p.installAgent === agentId && p.ptyId !== undefined);
  if (running) {
    reveal_pane(running.id);
    return running.id;
  }
  return new_pane({
    spaceId: options.spaceId,
    cwd: options.cwd,
    where: "tab",
    tabName: `Install ${agent.name}`,
    installAgent: agentId,
  });
}

export function install_finished(paneId: string, agentId: string, ok: boolean): void {
  const name = agent_label(agentId);
  if (ok) {
    waiting.add(paneId);
    plugins.print_to_pane(paneId, `\r\n\x1b[1;38;5;105m[Press Enter to start ${name}.]\x1b[0m\r\n`);
    show_toast(`${name} is installed — Press Enter in its tab to start it.`, "success");
    void refresh_profiles().catch(() => undefined);
  } else {
    plugins.print_to_pane(paneId, "\r\n\x1b[2m[Press Enter to try again, or close this tab.]\x1b[0m\r\n");
    show_toast(`${name} wasn't installed — The tab shows what went wrong.`, "error");
  }
}

// Enter in a finished install pane: after a success the pane becomes the
// agent's pane, after a failure the installer runs again.
export function enter_after_exit(paneId: string): boolean {
  const pane = getState().panes[paneId];
  if (!pane?.installAgent) return false;
  const agentId = pane.installAgent;
  if (waiting.delete(paneId)) {
    update_pane(paneId, {
      installAgent: undefined,
      agentId,
      launchedAgent: true,
      profileId: agent_shell(),
      state: "idle",
      stateSince: Date.now(),
    });
    const known = catalog_agent(agentId);
    if (known) update_tab(pane.tabId, { name: known.name });
  }
  plugins.restart_pane(paneId);
  return true;
}

export function launch_agent_in_worktree(agentId: string, spaceId?: string, options: LaunchAgentOptions = {}): void {
  const s = getState();
  const space = spaceId ? s.spaces.find((sp) => sp.id === spaceId) : active_space(s);
  if (!space) return;
  const git = space_git(s, space.id);
  if (!git?.isRepo) {
    show_toast(`Can't create a worktree — “${space.name}” isn't a git repository.`, "error");
    return;
  }
  set_ui({ launcher: null });
  open_prompt({
    title: "New agent in a git worktree",
    message: `Creates a branch and a separate working folder next to ${space.name}, so this agent can't step on your other work.`,
    placeholder: "branch name, e.g. fix/pricing-copy",
    confirmOnly: false,
    confirmLabel: "Create worktree",
    onSubmit: (text) => {
      const branch = text.trim();
      if (!branch) return;
      void (async () => {
        try {
          const folder = await host_api.worktreeAdd(git.root ?? space.path, branch);
          const opened = open_space(folder, branch);
          launch_agent(agentId, { ...options, spaceId: opened.id, cwd: folder, tabName: branch });
          show_toast(`Worktree created — ${folder}`, "success");
        } catch (err) {
          show_toast(error_text("Couldn't create the worktree", err), "error");
        }
      })();
    },
  });
}

// Agents installed outside the program (a new file on PATH, PATH changed in
// the login shell's start-up files) show when the launcher next opens.
export const REDETECT_GAP_MS = 5000;
let last_redetect = -Infinity;

export function redetect_agents(now = Date.now()): void {
  if (now - last_redetect < REDETECT_GAP_MS) return;
  last_redetect = now;
  void detect_profiles(getState().settings.customAgents, true);
}

export function open_launcher(position?: { x: number; y: number }): void {
  set_ui({ launcher: position ?? { x: 0, y: 0 } });
}
