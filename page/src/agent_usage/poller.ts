// Asks the host how many tokens each Claude Code and Codex pane has used and
// keeps the answer on the pane.
import { host_api } from "../host/host_api";
import { getState } from "../state/app_state";
import { update_pane } from "../state/actions";
import type { Pane } from "../state/types";
import { pane_usage_of } from "../usage_view/format";

const FIRST_POLL_MS = 4000;
const POLL_MS = 20000;
const POLLED_AGENTS = ["claude", "codex"];

let started = false;
const seen_state_since = new Map<string, number>();

export function startAgentUsage(): void {
  if (started) return;
  started = true;
  setTimeout(() => void poll_agent_usage(), FIRST_POLL_MS);
  setInterval(() => void poll_agent_usage(), POLL_MS);
}

// Panes of the same agent in the same folder share their logs: the host
// can't tell them apart.
export function usage_key(pane: Pane): string {
  return `${pane.agentId}|${pane.cwd.replace(/[\\/]+$/, "").toLowerCase()}`;
}

function candidates(): Pane[] {
  return Object.values(getState().panes).filter(
    (p) => p.agentId !== undefined && POLLED_AGENTS.includes(p.agentId) && p.ptyId !== undefined && p.cwd !== "",
  );
}

export async function poll_agent_usage(): Promise<void> {
  if (document.visibilityState !== "visible") return;
  const panes = candidates();
  const counts = new Map<string, number>();
  for (const p of panes) counts.set(usage_key(p), (counts.get(usage_key(p)) ?? 0) + 1);
  for (const p of panes) {
    if ((counts.get(usage_key(p)) ?? 0) > 1) {
      if (getState().panes[p.id]?.usage) update_pane(p.id, { usage: undefined });
      continue;
    }
    const changed = seen_state_since.get(p.id) !== p.stateSince;
    if (p.state !== "working" && !changed && p.usage) continue;
    seen_state_since.set(p.id, p.stateSince);
    const answer = await host_api.agentUsage(p.agentId as string, p.cwd, p.createdAt).catch(() => null);
    if (!answer) continue;
    const next = pane_usage_of(answer);
    const now = getState().panes[p.id];
    if (!now) continue;
    if (now.usage && now.usage.tokens === next.tokens && now.usage.planPercent === next.planPercent) continue;
    update_pane(p.id, { usage: next });
  }
}
