// Which agent panes the Inbox and the Overview list, in what order, and how
// the Overview's selection moves.
import type { Pane, PaneStatus } from "../state/layout_types";

const INBOX_RANK: Record<PaneStatus, number> = { needs_you: 0, done: 1, working: 2, idle: 3, none: 4 };
const OVERVIEW_RANK: Record<PaneStatus, number> = { needs_you: 0, working: 1, done: 2, idle: 3, none: 4 };

export function agent_panes(panes: Record<string, Pane>): Pane[] {
  return Object.values(panes).filter((p) => p.agentId !== undefined);
}

// Waiting first; within one state the latest change first.
export function inbox_order(panes: Pane[]): Pane[] {
  return [...panes].sort((a, b) => INBOX_RANK[a.state] - INBOX_RANK[b.state] || b.stateSince - a.stateSince);
}

// Waiting, then working; within one state the oldest pane first.
export function overview_order(panes: Pane[]): Pane[] {
  return [...panes].sort((a, b) => OVERVIEW_RANK[a.state] - OVERVIEW_RANK[b.state] || a.createdAt - b.createdAt);
}

export type InboxFilter = "all" | "needs" | "working" | "done";
export type OverviewFilter = "all" | "attention" | "working";

export function inbox_filter(panes: Pane[], filter: InboxFilter): Pane[] {
  if (filter === "all") return panes;
  const state: PaneStatus = filter === "needs" ? "needs_you" : filter;
  return panes.filter((p) => p.state === state);
}

export function overview_filter(panes: Pane[], filter: OverviewFilter): Pane[] {
  if (filter === "all") return panes;
  if (filter === "working") return panes.filter((p) => p.state === "working");
  return panes.filter((p) => p.state === "needs_you" || p.state === "done");
}

export interface StateCounts {
  all: number;
  needs: number;
  working: number;
  done: number;
}

export function state_counts(panes: Pane[]): StateCounts {
  const c: StateCounts = { all: panes.length, needs: 0, working: 0, done: 0 };
  for (const p of panes) {
    if (p.state === "needs_you") c.needs++;
    else if (p.state === "working") c.working++;
    else if (p.state === "done") c.done++;
  }
  return c;
}

export function overview_stats(c: StateCounts): string {
  let text = `${c.all} ${c.all === 1 ? "agent" : "agents"}`;
  if (c.working > 0) text += ` · ${c.working} working`;
  if (c.needs > 0) text += ` · ${c.needs} need input`;
  return text;
}

export function inbox_subtitle(needs: number): string {
  return needs > 0 ? `${needs} waiting on you` : "Nothing waiting on you";
}

// The selection after a key; an index past the end stays until moved, and
// then Right/Down clamp it to the last card while Left/Up step down by one.
export function move_selection(index: number, count: number, key: string): number {
  if (key === "ArrowRight" || key === "ArrowDown") return Math.max(0, Math.min(index + 1, count - 1));
  if (key === "ArrowLeft" || key === "ArrowUp") return Math.max(0, index - 1);
  return index;
}

// Subtitle of an Overview card.
export function card_subtitle(agentName: string, spaceName: string | undefined, pane: Pane): string {
  let text = spaceName !== undefined ? `${agentName} · ${spaceName}` : agentName;
  if (pane.provider === "openrouter" && pane.model) text += ` · ${pane.model}`;
  return text;
}

export const NOT_STARTED_CARD = "Not started yet. Open it to resume this session.";
export const NOT_STARTED_FRESH_CARD = "Not started yet. Open it to start it.";

// What a card's screen shows: the last lines, or why there are none. Only a
// pane that gets its own conversation back is promised a resume.
export function card_screen(started: boolean, lines: string[], resumes = false): string {
  if (!started) return resumes ? NOT_STARTED_CARD : NOT_STARTED_FRESH_CARD;
  return lines.length ? lines.join("\n") : " ";
}
