// Which agent runs in a pane: named by the host, its title or its banner,
// and ended by the shell's prompt. A new agent starts with nothing seen of
// the one before it.
import { getState } from "../state/app_state";
import { update_pane } from "../state/actions";
import type { Pane } from "../state/types";
import { forget_pane_edits } from "./edit_collision";
import { status_env } from "./env";
import { forget_limit } from "./limit_continue";
import { forget_status, status_starts_now } from "./pane_status";
import { agent_from_banner, agent_from_title, display_title, is_shell_program_title } from "./rules";

const BANNER_ROWS = 40;

// The screen version each shell pane's banner was last read at.
const banners = new Map<string, number>();

// Everything the status jobs know of the pane's agent: its reports, working
// signs, usage limit and edits.
export function forget_agent(paneId: string): void {
  forget_status(paneId);
  forget_limit(paneId, true);
  forget_pane_edits(paneId);
  banners.delete(paneId);
}

// A new agent starts on a fresh screen: nothing seen of the one before it
// (its reports, working signs, usage limit, edits, activity) carries over.
export function start_afresh(paneId: string): void {
  forget_agent(paneId);
  status_starts_now(paneId);
}

function detect_agent(paneId: string, agentId: string): void {
  start_afresh(paneId);
  update_pane(paneId, { agentId, state: "idle", stateSince: status_env.now(), activity: "" });
}

export function on_title(pane: Pane, value: string): void {
  if (is_shell_program_title(value)) {
    update_pane(pane.id, { title: "", titleSpinning: false });
    return;
  }
  if (!pane.agentId) {
    const found = agent_from_title(value);
    if (found) detect_agent(pane.id, found);
  }
  const s = getState();
  const now_pane = s.panes[pane.id] ?? pane;
  const profile = s.profiles.agents.find((a) => a.id === now_pane.agentId);
  update_pane(pane.id, display_title(value, [now_pane.agentId, profile?.name, profile?.command]));
}

// The pane is its plain shell again: no agent, no status. A pane started as
// an agent (it quit, or its command was not found) keeps no provider or
// conversation to resume either.
function end_agent(pane: Pane): void {
  forget_agent(pane.id);
  const patch: Partial<Pane> = { agentId: undefined, state: "none", title: "", titleSpinning: false, activity: "" };
  if (pane.launchedAgent)
    Object.assign(patch, {
      launchedAgent: false,
      provider: undefined,
      model: undefined,
      sessionId: undefined,
      resume: undefined,
      used: undefined,
      usage: undefined,
      stateSince: status_env.now(),
    });
  update_pane(pane.id, patch);
}

// The shell's prompt: the agent running in it has ended.
export function on_prompt(pane: Pane, marker: string): void {
  if (marker === "A" && pane.agentId) end_agent(pane);
}

// The host names the shell pane's foreground program when it is an agent,
// and sends the empty value once the shell has the terminal back.
export function on_agent(pane: Pane, agentId: string): void {
  if (pane.launchedAgent || pane.installAgent) return;
  if (!agentId) {
    if (pane.agentId) end_agent(pane);
    return;
  }
  if (pane.agentId === agentId) return;
  detect_agent(pane.id, agentId);
}

// A shell pane whose screen changed shows an agent's banner.
export function scan_banner(paneId: string): void {
  const pane = getState().panes[paneId];
  if (!pane || pane.ptyId === undefined) return;
  const v = status_env.version(paneId);
  if (banners.get(paneId) === v) return;
  banners.set(paneId, v);
  const found = agent_from_banner(status_env.rows(paneId, BANNER_ROWS));
  if (found) detect_agent(paneId, found);
}

// The pane restarted: a shell pane restarts as its shell, without the agent
// detected in it.
export function agent_restarted(pane: Pane): void {
  start_afresh(pane.id);
  const patch: Partial<Pane> = { activity: "", title: "", titleSpinning: false, progress: undefined };
  if (!pane.launchedAgent && pane.agentId) Object.assign(patch, { agentId: undefined, state: "none" });
  update_pane(pane.id, patch);
}

// The pane's screen was cleared: the banner read from it is gone.
export function forget_banner(paneId: string): void {
  banners.delete(paneId);
}

// For tests: every banner read forgotten.
export function reset_agent_detection(): void {
  banners.clear();
}
