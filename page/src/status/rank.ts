// How several panes' states sum up, and how long ago a state began.
import type { PaneStatus } from "../state/layout_types";
import { STATUS_RANK } from "./rules";

// The highest-ranked state among the given ones, "none" for none.
export function top_status(states: Iterable<PaneStatus>): PaneStatus {
  let top: PaneStatus = "none";
  for (const st of states) if (STATUS_RANK[st] > STATUS_RANK[top]) top = st;
  return top;
}

// "<1m", "<n>m", "<n>h" or "<n>d" since `time` (epoch ms); a time in the
// future reads as just now.
export function relative_age(time: number, now: number = Date.now()): string {
  const secs = Math.max(0, Math.floor((now - time) / 1000));
  if (secs < 60) return "<1m";
  const mins = Math.floor(secs / 60);
  if (mins < 60) return `${mins}m`;
  const hours = Math.floor(mins / 60);
  if (hours < 24) return `${hours}h`;
  return `${Math.floor(hours / 24)}d`;
}
