// Which panes the composer can send to, and which it selects when it opens.
import type { AppState, Pane } from "../state/types";

// Agent panes with a running process, in the order of the panes record.
export function composer_targets(s: AppState): Pane[] {
  return Object.values(s.panes).filter((p) => p.agentId !== undefined && p.ptyId !== undefined);
}

export function initial_selection(s: AppState): string[] {
  const targets = composer_targets(s);
  const focused = s.focusedPaneId;
  if (focused && targets.some((p) => p.id === focused)) return [focused];
  return targets.filter((p) => p.spaceId === s.activeSpaceId).map((p) => p.id);
}

// The selection without panes that stopped being targets.
export function live_selection(s: AppState, selected: string[]): string[] {
  const ids = new Set(composer_targets(s).map((p) => p.id));
  return selected.filter((id) => ids.has(id));
}

export function insert_snippet(prompt: string, text: string): string {
  return prompt === "" ? text : `${prompt}\n${text}`;
}

export function sent_toast(n: number): string {
  return n === 1 ? "Prompt sent" : `Prompt sent to ${n} agents`;
}
