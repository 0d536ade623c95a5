// Continuing an agent after its usage limit resets: the limit seen on a
// pane's screen, and the timer that types "continue" once it has reset.
import { getState } from "../state/app_state";
import { agent_label, status_env } from "./env";
import { LONGEST_WAIT_MS, read_usage_limits, RESET_GRACE_MS, type UsageLimit } from "./usage_limit";

const AUTO_CONTINUED = ["codex"];

interface ContinueTimer {
  resetAt: number;
  timer: ReturnType<typeof setTimeout>;
  hitAt: number;
}

const continuations = new Map<string, ContinueTimer>();
// A usage limit seen on a pane stays known, after its message has scrolled
// away, until the agent shows a working sign again or is asked again.
const limits = new Map<string, { limit: UsageLimit; seenAt: number; askedAt: number }>();
// The limit messages on a pane's screen at its last scan (monotonic time),
// and those already there when the latest prompt was sent: the refusals of
// earlier prompts, or of a conversation drawn again.
const shown = new Map<string, { count: number; at: number; before: number }>();
// How far up the screen limit messages are counted.
const COUNT_ROWS = 150;

// A limit newly shown on the pane's screen as the refusal of the latest
// prompt sent to this run of the agent (`askedAt`, monotonic; 0: none):
// kept, and its continuation scheduled. True when it was not known before.
// A limit on the screen of an agent asked nothing yet is history (a
// restored conversation drawn again), and so is one already there when the
// prompt was sent.
export function spot_usage_limit(paneId: string, askedAt: number): boolean {
  const known = limits.get(paneId);
  const last = shown.get(paneId);
  if (known && askedAt > known.askedAt) forget_limit(paneId);
  const { count, latest: found } = read_usage_limits(status_env.rows(paneId, COUNT_ROWS), status_env.now());
  const before = last && askedAt <= last.at ? last.before : (last?.count ?? 0);
  shown.set(paneId, { count, at: status_env.mono(), before });
  if (!askedAt || count <= before || !found || limits.has(paneId)) return false;
  limits.set(paneId, { limit: found, seenAt: status_env.now(), askedAt });
  schedule_continue(paneId, found);
  return true;
}

export function known_limit(paneId: string): UsageLimit | undefined {
  return limits.get(paneId)?.limit;
}

// Work seen after the limit (a working sign at `lastWorkingAt`) ends it.
export function forget_limit_before(paneId: string, lastWorkingAt: number): void {
  if ((limits.get(paneId)?.seenAt ?? Number.POSITIVE_INFINITY) < lastWorkingAt) forget_limit(paneId);
}

// A usage limit Corvane continues the agent after: the work is held until
// then, unless the user took the pane over meanwhile.
export function waits_out_limit(paneId: string): boolean {
  const c = continuations.get(paneId);
  return c !== undefined && status_env.last_input_at(paneId) <= c.hitAt;
}

// `screen`: the screen went too (a wipe, a new agent), and with it the
// messages counted on it.
export function forget_limit(paneId: string, screen = false): void {
  limits.delete(paneId);
  if (screen) shown.delete(paneId);
  const c = continuations.get(paneId);
  if (c) clearTimeout(c.timer);
  continuations.delete(paneId);
}

export function schedule_continue(paneId: string, limit: UsageLimit): void {
  const s = getState();
  const pane = s.panes[paneId];
  if (!pane?.agentId || !AUTO_CONTINUED.includes(pane.agentId) || !s.settings.resumeAfterLimit) return;
  if (limit.resetAt === undefined) return;
  const existing = continuations.get(paneId);
  if (existing?.resetAt === limit.resetAt) return;
  if (existing) clearTimeout(existing.timer);
  continuations.delete(paneId);
  const wait = limit.resetAt - status_env.now() + RESET_GRACE_MS;
  if (wait > LONGEST_WAIT_MS) return;
  const hitAt = status_env.mono();
  const timer = setTimeout(() => continue_after_limit(paneId, hitAt), Math.max(0, wait));
  continuations.set(paneId, { resetAt: limit.resetAt, timer, hitAt });
  status_env.toast(
    `${agent_label(s, pane)} hit its usage limit — Corvane will continue it at ${limit.label}. Turn this off in Settings → Agents.`,
    "info",
  );
}

export function continue_after_limit(paneId: string, hitAt: number): void {
  continuations.delete(paneId);
  const s = getState();
  const pane = s.panes[paneId];
  if (!pane || !s.settings.resumeAfterLimit) return;
  if (status_env.last_input_at(paneId) > hitAt) return;
  if (!limits.has(paneId)) return;
  status_env.type_into_pane(paneId, "continue\r");
  status_env.toast(`Continued ${agent_label(s, pane)} — Its usage limit has reset.`, "success");
}

// For tests: every limit and timer forgotten.
export function reset_limit_continue(): void {
  for (const c of continuations.values()) clearTimeout(c.timer);
  continuations.clear();
  limits.clear();
  shown.clear();
}

