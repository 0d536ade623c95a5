// The pane status engine: "pane-meta" events and the 400 ms tick handed to
// the status jobs, each in its own module: the pane's state and activity
// (pane_status), which agent runs (agent_detection), continuing after a
// usage limit (limit_continue), edit collisions (edit_collision), and the
// folder and session metadata (pane_meta).
import type { PaneMeta } from "../host/types";
import { getState } from "../state/app_state";
import { update_pane } from "../state/actions";
import {
  agent_restarted,
  forget_agent,
  forget_banner,
  on_agent,
  on_prompt,
  on_title,
  reset_agent_detection,
  scan_banner,
} from "./agent_detection";
import { reset_edit_collisions, warn_edit_collision } from "./edit_collision";
import { is_visible, status_env } from "./env";
import { forget_limit, reset_limit_continue, spot_usage_limit } from "./limit_continue";
import { on_folder, on_progress, on_session } from "./pane_meta";
import {
  forget_screen,
  latest_prompt,
  on_reported_state,
  reset_pane_status,
  rows_for_activity,
  rows_to_scan,
  scan_owed,
  update_activity,
  update_pane_status,
  work_refused,
} from "./pane_status";

export const TICK_MS = 400;

let ticks = 0;
let tick_timer: ReturnType<typeof setInterval> | null = null;

export function on_pane_meta(meta: PaneMeta): void {
  const paneId = status_env.pane_for_host(meta.id);
  const pane = paneId === undefined ? undefined : getState().panes[paneId];
  if (!pane) return;
  const value = meta.value ?? "";
  const extra = meta.extra ?? "";
  switch (meta.kind) {
    case "title":
      return on_title(pane, value);
    case "cwd":
      return on_folder(pane, value);
    case "progress":
      return on_progress(pane, value, extra);
    case "agentState":
      return on_reported_state(pane, value, extra);
    case "notify": {
      const s = getState();
      if (!is_visible(s, pane) && s.settings.notifications) status_env.notify(value || "Corvane", extra || value, pane.id);
      if (pane.agentId) update_pane_status(pane.id);
      return;
    }
    case "bell":
      if (pane.agentId) update_pane_status(pane.id);
      return;
    case "prompt":
      return on_prompt(pane, value);
    case "agent":
      return on_agent(pane, value);
    case "session":
      return on_session(pane, value);
  }
}

// The pane's screen was wiped: by a restart, which starts its program
// anew, or by a clear.
export function screen_wiped(paneId: string, restarted: boolean): void {
  const pane = getState().panes[paneId];
  if (!pane) return;
  forget_screen(paneId);
  forget_banner(paneId);
  forget_limit(paneId, true);
  if (restarted) agent_restarted(pane);
  else if (pane.activity) update_pane(paneId, { activity: "" });
}

// The pane was closed.
export function forget_pane_status(paneId: string): void {
  forget_agent(paneId);
}

function scan_agent_pane(paneId: string): void {
  const rows = rows_to_scan(paneId);
  const pane = getState().panes[paneId];
  if (!pane) return;
  if (rows) {
    warn_edit_collision(paneId, rows);
    if (spot_usage_limit(paneId, latest_prompt(paneId))) work_refused(paneId);
  }
  const settled = rows_for_activity(paneId, rows !== undefined);
  if (settled) update_activity(pane, settled);
}

export function status_tick(): void {
  ticks++;
  for (const id of Object.keys(getState().panes)) {
    const pane = getState().panes[id];
    if (!pane) continue;
    if (pane.agentId) {
      update_pane_status(id);
      // Work that starts says what it is at once, not up to two ticks later.
      const started = pane.state !== "working" && getState().panes[id]?.state === "working";
      if (ticks % 3 === 0 || started || scan_owed(id)) scan_agent_pane(id);
    } else if (ticks % 5 === 0) scan_banner(id);
  }
  status_env.refresh_taskbar();
  status_env.tell_unseen();
}

// Ticks so far: the end-to-end suite waits for ticks, not for a time,
// before it looks for what a tick would have done.
export function status_ticks(): number {
  return ticks;
}

export function start_status_tick(): void {
  if (tick_timer === null) tick_timer = setInterval(status_tick, TICK_MS);
}

// For tests: forget every record, cache, timer and the tick counter.
export function reset_status_engine(): void {
  reset_limit_continue();
  reset_pane_status();
  reset_edit_collisions();
  reset_agent_detection();
  ticks = 0;
  if (tick_timer !== null) clearInterval(tick_timer);
  tick_timer = null;
}
