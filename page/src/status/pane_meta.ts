// A pane's folder, progress and agent conversation, as its host reports them.
import { getState } from "../state/app_state";
import { update_pane } from "../state/actions";
import type { Pane } from "../state/types";

export function on_folder(pane: Pane, value: string): void {
  if (value) update_pane(pane.id, { cwd: value });
}

export function on_progress(pane: Pane, value: string, extra: string): void {
  const state = Number.parseInt(value, 10) || 0;
  update_pane(pane.id, { progress: state === 0 ? undefined : { state, value: Number.parseInt(extra, 10) || 0 } });
}

// One conversation, one pane: an id another pane has stays that pane's.
export function on_session(pane: Pane, value: string): void {
  const taken = Object.values(getState().panes).some((p) => p.id !== pane.id && p.sessionId === value);
  if (pane.launchedAgent && value && !taken) update_pane(pane.id, { sessionId: value });
}
