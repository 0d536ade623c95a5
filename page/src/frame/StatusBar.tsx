import { GitBranch, Terminal } from "lucide-react";
import { plugins } from "../registry/plugins";
import { slots, view_drawn } from "../registry/slots";
import { useApp, useAppShallow } from "../state/app_state";
import { active_space, set_ui, shell_profile, space_git } from "../state/actions";
import { StatusDot } from "../ui/StatusDot";
import { keep_focus_on_press } from "../keys/focus";
import { count_label } from "./geometry";

const Dot = () => <span className="sb-dot" aria-hidden />;

export function StatusBar() {
  const { UpdateButton } = slots;
  const space = useApp((s) => active_space(s));
  const git = useApp((s) => {
    const sp = active_space(s);
    return space_git(s, sp?.id);
  });
  const counts = useAppShallow((s) => {
    const agents = Object.values(s.panes).filter((p) => p.agentId !== undefined);
    return {
      agents: agents.length,
      needing: agents.filter((p) => p.state === "needs_you").length,
      working: agents.filter((p) => p.state === "working").length,
    };
  });
  const shell = useApp((s) => {
    const pane = s.focusedPaneId ? s.panes[s.focusedPaneId] : undefined;
    return pane ? shell_profile(s, pane)?.name : undefined;
  });
  const fontSize = useApp((s) => s.settings.fontSize);
  const usageOpen = useApp((s) => s.ui.usage);
  return (
    <footer className="statusbar" onMouseDownCapture={keep_focus_on_press}>
      {space && (
        <span className="sb-item sb-space" dir="auto">
          {space.name}
        </span>
      )}
      {git?.branch && (
        <>
          <Dot />
          <button className="sb-item sb-btn" onClick={() => view_drawn("changes") && set_ui({ changes: true, inbox: false, clipboard: false })}>
            <GitBranch size={12} /> {git.branch}
            {git.changed > 0 && ` · ${git.changed} changed`}
          </button>
        </>
      )}
      <span className="fill" />
      {counts.needing > 0 && (
        <button className="sb-item sb-btn attention" onClick={() => plugins.jump_to_next_needing_input()}>
          {count_label(counts.needing, "needs input", "need input")}
        </button>
      )}
      {counts.working > 0 && (
        <span className="sb-item">
          <StatusDot state="working" /> {counts.working} working
        </span>
      )}
      {counts.agents > 0 && counts.working === 0 && counts.needing === 0 && (
        <span className="sb-item">{count_label(counts.agents, "agent idle", "agents idle")}</span>
      )}
      {shell && (
        <span className="sb-item">
          <Terminal size={12} /> {shell}
        </span>
      )}
      <Dot />
      <span className="sb-item">{fontSize}px</span>
      <Dot />
      <span className="sb-item">UTF-8</span>
      <button className={`sb-item sb-btn${usageOpen ? " active" : ""}`} onClick={() => view_drawn("usage") && set_ui({ usage: !usageOpen })}>
        Usage
      </button>
      {UpdateButton && <UpdateButton />}
    </footer>
  );
}
