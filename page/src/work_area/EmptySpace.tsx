import { FolderOpen, GitBranch } from "lucide-react";
import { useState } from "react";
import { plugins } from "../registry/plugins";
import { KeyCaps } from "../ui/KeyCaps";
import { AgentIcon, ShellIcon } from "../ui/AgentIcon";
import { launcher_agents } from "../agents/decide";
import { useApp } from "../state/app_state";
import { active_space, space_git } from "../state/actions";
import { new_pane, pick_folder_space } from "../layout/ops";
import { file_name, tilde } from "../layout/paths";
import { space_color } from "../state/layout_types";

// The start page of a space that has no tab: agents to start, shells to open.
export function EmptySpace() {
  const space = useApp(active_space);
  const home = useApp((s) => s.home);
  const agents = useApp((s) => s.profiles.agents);
  const shells = useApp((s) => s.profiles.shells);
  const branch = useApp((s) => space_git(s, space?.id)?.branch ?? null);
  const [all, setAll] = useState(false);
  if (!space) return null;

  const { shown, more } = launcher_agents(agents, all);

  return (
    <div className="empty-space">
      <div className="empty-space-head">
        <div className="empty-space-kicker">Space</div>
        <h1>
          <span className="space-mark" style={{ background: space_color(space.color) }} aria-hidden />
          {space.name}
        </h1>
        <div className="empty-space-path">
          <span>{tilde(space.path, home)}</span>
          {branch && (
            <span className="empty-space-branch">
              <GitBranch size={12} aria-hidden /> {branch}
            </span>
          )}
        </div>
      </div>
      <div className="empty-space-columns">
        <section className="empty-space-column" aria-label="Agents">
          <h2>
            Agents <KeyCaps keys="Ctrl+Shift+Space" />
          </h2>
          {shown.map((agent) => (
            <div className="empty-space-row" key={agent.id}>
              <AgentIcon agentId={agent.id} />
              <div className="empty-space-row-text">
                <div>{agent.name}</div>
                <div className="muted">{agent.installed ? agent.command : "Not installed"}</div>
              </div>
              <button type="button" onClick={() => plugins.launch_agent(space.id, agent.id, space.path)}>
                {agent.installed ? "Start" : "Set up"}
              </button>
            </div>
          ))}
          {more > 0 && (
            <button type="button" className="empty-space-more" onClick={() => setAll(true)}>
              {more} more you can install
            </button>
          )}
        </section>
        <section className="empty-space-column" aria-label="Shells">
          <h2>
            Shells <KeyCaps keys="Ctrl+Shift+T" />
          </h2>
          {shells.map((shell) => (
            <div className="empty-space-row" key={shell.id}>
              <ShellIcon kind={shell.kind} />
              <div className="empty-space-row-text">
                <div>{shell.name}</div>
                <div className="muted">{file_name(shell.program)}</div>
              </div>
              <button type="button" onClick={() => new_pane({ spaceId: space.id, where: "tab", profileId: shell.id })}>
                Open
              </button>
            </div>
          ))}
          <div className="empty-space-row">
            <FolderOpen size={16} aria-hidden />
            <div className="empty-space-row-text">
              <div>Open another folder</div>
              <div className="muted">Adds it as a space</div>
            </div>
            <button type="button" onClick={() => void pick_folder_space()}>
              Browse
            </button>
          </div>
        </section>
      </div>
      <div className="empty-space-hints">
        <span>
          <KeyCaps keys="Ctrl+Shift+P" /> Command palette
        </span>
        <span>
          <KeyCaps keys="Ctrl+Shift+J" /> Next agent that needs you
        </span>
        <span>
          <KeyCaps keys="Ctrl+Shift+M" /> Overview
        </span>
      </div>
    </div>
  );
}
