// A pane started as an agent runs it in the user's shell, so the shell's
// prompt means the agent has ended: it quit, or its command was not found.
// From then on the pane is that plain shell, as a shell pane is once an
// agent typed into it ends: no agent, no status, no conversation to resume.
import { getState } from "../state/app_state";
import { update_pane } from "../state/actions";
import { forget_pane_status } from "../status/engine";

export function launched_agent_ended(paneId: string): void {
  const pane = getState().panes[paneId];
  if (!pane?.launchedAgent) return;
  forget_pane_status(paneId);
  update_pane(paneId, {
    agentId: undefined,
    launchedAgent: false,
    provider: undefined,
    model: undefined,
    sessionId: undefined,
    resume: undefined,
    used: undefined,
    usage: undefined,
    state: "none",
    stateSince: Date.now(),
    title: "",
    titleSpinning: false,
    activity: "",
  });
}
