import { useState } from "react";
import { plugins } from "../registry/plugins";
import { add_custom_agent, refresh_profiles, remove_custom_agent } from "../settings/update";
import { getState, useApp } from "../state/app_state";
import { active_space, set_ui } from "../state/actions";
import type { AgentProfile } from "../state/types";
import { show_toast } from "../state/toasts";
import { AgentIcon } from "../ui/AgentIcon";
import { Group, PageHead, Pill, Row, Switch } from "../ui/controls";

// Install opens the agent's install tab through the one launch road.
function install(agentId: string): void {
  set_ui({ settings: false, settingsSection: undefined });
  const s = getState();
  const space = active_space(s);
  if (space) plugins.launch_agent(space.id, agentId, space.path);
}

function redetect(): void {
  void refresh_profiles(getState().settings.customAgents).then(() => show_toast("Agents re-detected", "success"));
}

const footer = (
  <>
    Install runs the agent's official installer in a new tab, adding Node.js first if it needs it. Detected from your PATH; installs made
    outside Corvane appear after{" "}
    <button className="link" onClick={redetect}>
      re-detecting
    </button>
    .
  </>
);

function AgentRow({ agent: a }: { agent: AgentProfile }) {
  return (
    <Row
      label={
        <span className="agent-name">
          <AgentIcon agentId={a.id} size={14} /> {a.name}
        </span>
      }
      text={<code className="mono">{a.installed ? a.path : a.installHint}</code>}
    >
      {a.id.startsWith("custom") ? (
        <button className="btn" aria-label={`Remove ${a.name}`} onClick={() => remove_custom_agent(a.id)}>
          Remove
        </button>
      ) : a.installed ? (
        <Pill>Installed</Pill>
      ) : (
        <button className="btn" aria-label={`Install ${a.name}`} onClick={() => install(a.id)}>
          Install
        </button>
      )}
    </Row>
  );
}

export function AgentsPage() {
  const agents = useApp((s) => s.profiles.agents);
  // Each list under a heading that says what it holds.
  const installed = agents.filter((a) => a.installed);
  const missing = agents.filter((a) => !a.installed);
  const [name, setName] = useState("");
  const [command, setCommand] = useState("");
  const can_add = name.trim() !== "" && command.trim() !== "";
  const add = () => {
    if (!add_custom_agent(name, command)) return;
    setName("");
    setCommand("");
  };
  return (
    <>
      <PageHead title="Agents" text="How Corvane runs and tracks coding agents." />
      <Group>
        <Row
          label="Continue Codex after a usage limit"
          text="When the limit resets, types “continue” for you, unless you've typed in that pane since. Claude Code already does this on its own."
        >
          <Switch setting="resumeAfterLimit" label="Continue Codex after a usage limit" />
        </Row>
        <Row label="Shift+Enter inserts a new line" text="Sends a line feed, which Claude Code and Codex read as a new line">
          <Switch setting="shiftEnterNewline" label="Shift+Enter inserts a new line" />
        </Row>
        <Row label="Resume conversations on relaunch" text="Each Claude Code and Codex pane continues its own conversation; other agents start a new one">
          <Switch setting="resumeAgents" label="Resume conversations on relaunch" />
        </Row>
        <Row
          label="Checkpoint before an agent starts"
          text="A restorable git snapshot each time an agent starts in a repo, skipped when nothing changed"
        >
          <Switch setting="autoCheckpoint" label="Checkpoint before an agent starts" />
        </Row>
      </Group>
      {installed.length > 0 && (
        <Group title="Installed agents" footer={missing.length === 0 ? footer : undefined}>
          {installed.map((a) => (
            <AgentRow key={a.id} agent={a} />
          ))}
        </Group>
      )}
      {missing.length > 0 && (
        <Group title="Not installed" footer={footer}>
          {missing.map((a) => (
            <AgentRow key={a.id} agent={a} />
          ))}
        </Group>
      )}
      <Group title="Add a custom agent" footer="Any CLI works, for example aider, goose or your own script. It runs inside your shell.">
        <div className="custom-agent-form">
          <input className="text-field name" style={{ width: 150 }} placeholder="Name" aria-label="Name" value={name} onChange={(e) => setName(e.target.value)} />
          <input
            className="text-field wide"
            placeholder="Command, e.g. aider --model sonnet"
            aria-label="Command"
            value={command}
            onChange={(e) => setCommand(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && add()}
          />
          <button className="btn primary" disabled={!can_add} onClick={add}>
            Add agent
          </button>
        </div>
      </Group>
    </>
  );
}
