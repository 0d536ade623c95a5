// Attention for agents the user is not looking at: chimes, desktop
// notifications, the window's urgency, its title and the taskbar state.
import type { PaneStatus } from "../state/layout_types";
import { getState } from "../state/app_state";
import { agent_name } from "../state/actions";
import type { AppState, Pane, ToastKind } from "../state/types";
import { is_visible } from "./env";
import { strip_title_marks } from "./labels";

const CHIME_GAP_MS = 1200;
const MASTER_LEVEL = 0.32;

export type ChimeKind = "needs" | "done";
export type TaskbarState = "needs" | "working" | "none";

// Taskbar progress as the window takes it: 0 none, 2 indeterminate, 3 paused.
export interface ProgressState {
  status: number;
  progress?: number;
}

// The desktop services; replaced in tests.
export interface AttentionEnv {
  mono(): number;
  set_title(title: string): Promise<void>;
  set_progress(state: ProgressState): Promise<void>;
  request_attention(kind: "critical" | "informational"): Promise<void>;
  permission_granted(): Promise<boolean>;
  request_permission(): Promise<string>;
  // Shows a notification; answers the id the desktop gave it.
  send_notification(title: string, body: string): Promise<number | null>;
  raise_window(): void;
  create_audio(): AudioContext | null;
  toast(text: string, kind: ToastKind): void;
  reveal(paneId: string): void;
}

const ignore = () => Promise.resolve();

export const attention_env: AttentionEnv = {
  mono: () => performance.now(),
  set_title: ignore,
  set_progress: ignore,
  request_attention: ignore,
  permission_granted: () => Promise.resolve(true),
  request_permission: () => Promise.resolve("granted"),
  send_notification: () => Promise.resolve(null),
  raise_window() {},
  create_audio: () => {
    const Ctx = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
    return Ctx ? new Ctx({ latencyHint: "interactive" }) : null;
  },
  toast() {},
  reveal() {},
};

let last_title: string | null = null;
let last_taskbar: TaskbarState | null = null;
let last_chime_at = Number.NEGATIVE_INFINITY;
let permission_checked = false;
let audio: AudioContext | null = null;
// Notifications sent, by the desktop's id, to the pane each one names.
const notified = new Map<number, string>();
const NOTIFIED_KEPT = 200;
// The latest chimes asked for past the gap, for the end-to-end checks.
const chimes_asked: ChimeKind[] = [];
const CHIMES_KEPT = 20;

export function recent_chimes(): ChimeKind[] {
  return [...chimes_asked];
}

const quietly = (p: Promise<unknown>) => void p.catch(() => undefined);

// ---------------------------------------------------------------- title, taskbar

export function window_title(s: AppState): string {
  const n = Object.values(s.panes).filter((p) => p.state === "needs_you").length;
  // The same base as the window's own title, so a profile's window keeps its name.
  const base = s.profile ? `Corvane — ${s.profile} profile` : "Corvane";
  return n > 0 ? `${base} · ${n} need${n === 1 ? "s" : ""} you` : base;
}

export function taskbar_state(s: AppState): TaskbarState {
  const agents = Object.values(s.panes).filter((p) => p.agentId !== undefined);
  if (agents.some((p) => p.state === "needs_you")) return "needs";
  if (agents.some((p) => p.state === "working")) return "working";
  return "none";
}

const PROGRESS: Record<TaskbarState, ProgressState> = {
  needs: { status: 3, progress: 100 },
  working: { status: 2 },
  none: { status: 0 },
};

export function refresh_taskbar(): void {
  const next = taskbar_state(getState());
  if (next === last_taskbar) return;
  last_taskbar = next;
  quietly(attention_env.set_progress(PROGRESS[next]));
}

export function refresh_window_title(): void {
  const title = window_title(getState());
  if (title !== last_title) {
    last_title = title;
    quietly(attention_env.set_title(title));
  }
  refresh_taskbar();
}

// ---------------------------------------------------------------- chimes

interface Note {
  freq: number;
  at: number;
  len: number;
  level: number;
}

export const CHIMES: Record<ChimeKind, Note[]> = {
  needs: [
    { freq: 659.25, at: 0, len: 0.32, level: 1 },
    { freq: 987.77, at: 0.13, len: 0.55, level: 1 },
  ],
  done: [
    { freq: 523.25, at: 0, len: 0.9, level: 0.7 },
    { freq: 659.25, at: 0.07, len: 0.9, level: 0.6 },
    { freq: 783.99, at: 0.14, len: 1.1, level: 0.6 },
  ],
};

// A running audio context renders silence all the time, a steady cost for
// the web process while idle: it runs only while a chime sounds.
const QUIET_AFTER_MS = 500;
let quiet_timer: ReturnType<typeof setTimeout> | null = null;

function audio_context(): AudioContext | null {
  if (!audio) {
    try {
      audio = attention_env.create_audio();
    } catch {
      audio = null;
    }
  }
  return audio;
}

function sound_on(ctx: AudioContext): void {
  if (quiet_timer !== null) clearTimeout(quiet_timer);
  quiet_timer = null;
  if (ctx.state === "suspended") quietly(ctx.resume());
}

// Suspends the context ms after now, unless a chime comes first.
function quiet_after(ctx: AudioContext, ms: number): void {
  if (quiet_timer !== null) clearTimeout(quiet_timer);
  quiet_timer = setTimeout(() => {
    quiet_timer = null;
    if (ctx.state === "running") quietly(ctx.suspend());
  }, ms);
}

function play_tone(ctx: AudioContext, out: AudioNode, type: OscillatorType, freq: number, level: number, start: number, len: number): void {
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = type;
  osc.frequency.value = freq;
  gain.gain.setValueAtTime(0, start);
  gain.gain.linearRampToValueAtTime(level, start + 0.012);
  gain.gain.exponentialRampToValueAtTime(0.0001, start + len);
  osc.connect(gain);
  gain.connect(out);
  osc.start(start);
  osc.stop(start + len + 0.05);
}

// Answers whether a chime was started.
export function play_chime(kind: ChimeKind, volume: number, force = false): boolean {
  const now = attention_env.mono();
  if (!force && now - last_chime_at < CHIME_GAP_MS) return false;
  last_chime_at = now;
  chimes_asked.push(kind);
  if (chimes_asked.length > CHIMES_KEPT) chimes_asked.shift();
  const ctx = audio_context();
  if (!ctx || !(volume > 0)) return false;
  try {
    sound_on(ctx);
    const master = ctx.createGain();
    master.gain.value = Math.min(1, volume) * MASTER_LEVEL;
    master.connect(ctx.destination);
    const t0 = ctx.currentTime + 0.02;
    let end = 0;
    for (const n of CHIMES[kind]) {
      play_tone(ctx, master, "sine", n.freq, n.level, t0 + n.at, n.len);
      play_tone(ctx, master, "triangle", n.freq * 2, n.level * 0.18, t0 + n.at, n.len);
      end = Math.max(end, n.at + n.len + 0.05);
    }
    quiet_after(ctx, (end + 0.02) * 1000 + QUIET_AFTER_MS);
    return true;
  } catch {
    return false;
  }
}

// Browsers start audio only after a user gesture: the first press unlocks it.
export function install_audio_unlock(target: EventTarget = window): void {
  const unlock = () => {
    target.removeEventListener("pointerdown", unlock, true);
    target.removeEventListener("keydown", unlock, true);
    const ctx = audio_context();
    if (!ctx) return;
    // Started within the press, so that later chimes may resume it.
    sound_on(ctx);
    quiet_after(ctx, QUIET_AFTER_MS);
  };
  target.addEventListener("pointerdown", unlock, true);
  target.addEventListener("keydown", unlock, true);
}

// ---------------------------------------------------------------- transitions

async function send_notification(title: string, body: string, paneId: string): Promise<void> {
  if (!permission_checked) {
    permission_checked = true;
    try {
      if (!(await attention_env.permission_granted())) await attention_env.request_permission();
    } catch {
      // A failed check still tries the notification.
    }
  }
  const id = await attention_env.send_notification(title, body);
  if (typeof id !== "number") return;
  notified.set(id, paneId);
  if (notified.size > NOTIFIED_KEPT) notified.delete(notified.keys().next().value as number);
}

// A click on a notification brings its pane forward, when it still exists.
export function notification_clicked(id: number): void {
  const paneId = notified.get(id);
  if (paneId === undefined || !getState().panes[paneId]) return;
  attention_env.raise_window();
  attention_env.reveal(paneId);
}

// Agents put their own state and folder into their titles ("✋ Action
// Required (proj)", "[ . ] Working | fix the parser | proj"): the
// notification already says the state, and names the space once.
const STATUS_MARKS = /^(?:[\s\p{So}\p{Sk}\uFE0F\u200D]|\[[^\p{L}\p{N}\]]*\]|\([^\p{L}\p{N})]*\))+/u;
const STATE_WORDS = /^(?:action required|needs? (?:input|you)|waiting(?: for (?:input|you))?|ready|idle|working|thinking|busy|done|finished)[.…]*$/i;
const TITLE_PARTS = /(\s+[|·—–-]\s+)/;

export function notification_body(title: string, agent: string, space: string): string {
  const same = (t: string) => space !== "" && t.toLowerCase() === space.toLowerCase();
  // Parts at even indexes, the separators between them at odd ones.
  const pieces = strip_title_marks(title).replace(STATUS_MARKS, "").split(TITLE_PARTS);
  let task = "";
  for (let i = 0; i < pieces.length; i += 2) {
    let part = pieces[i].trim();
    const folder = /\s*\(([^()]*)\)$/.exec(part);
    if (folder && same(folder[1])) part = part.slice(0, folder.index).trim();
    if (part === "" || STATE_WORDS.test(part) || same(part)) continue;
    task += task ? `${pieces[i - 1]}${part}` : part;
  }
  task ||= agent;
  return space ? `${task} · ${space}` : task;
}

export function notify_pane(title: string, body: string, paneId: string): void {
  quietly(send_notification(title, body, paneId));
}

// A needs-you or a finish that shows while its pane is in sight is seen once
// it has stayed in sight this long; a user who left sooner never saw it, and
// is told as if it had come out of sight.
export const SEEN_MS = 1200;
// Panes whose needs-you or finish showed in sight and is not seen yet.
const glimpsed = new Map<string, { from: PaneStatus; to: PaneStatus; at: number }>();

function alert(pane: Pane, from: PaneStatus, to: PaneStatus): void {
  const s = getState();
  const settings = s.settings;
  if (settings.notifySound) play_chime(to === "needs_you" ? "needs" : "done", settings.notifyVolume);
  if (!settings.notifications) return;
  const agent = agent_name(s, pane) || "Agent";
  const space = s.spaces.find((sp) => sp.id === pane.spaceId)?.name ?? "";
  const title = to === "needs_you" ? `${agent} needs you` : `${agent} finished`;
  notify_pane(title, notification_body(pane.title, agent, space), pane.id);
  if (!s.windowFocused) quietly(attention_env.request_attention(to === "needs_you" ? "critical" : "informational"));
}

export function on_status_transition(before: Pane, from: PaneStatus, to: PaneStatus, visible: boolean): void {
  refresh_window_title();
  glimpsed.delete(before.id);
  if (!(to === "needs_you" || (to === "done" && from === "working"))) return;
  if (visible) glimpsed.set(before.id, { from, to, at: attention_env.mono() });
  else alert(before, from, to);
}

// At every status tick: a needs-you or finish shown in sight whose pane went
// out of sight before it was seen is told now; one seen, or gone, is dropped.
export function tell_unseen(): void {
  const s = getState();
  for (const [id, g] of [...glimpsed]) {
    const pane = s.panes[id];
    if (!pane || pane.state !== g.to) glimpsed.delete(id);
    else if (!is_visible(s, pane)) {
      glimpsed.delete(id);
      alert(pane, g.from, g.to);
    } else if (attention_env.mono() - g.at >= SEEN_MS) glimpsed.delete(id);
  }
}

// ---------------------------------------------------------------- jump

export function next_needing_input(s: AppState): string | undefined {
  const order = (p: Pane) => (p.state === "needs_you" ? 0 : 1);
  const candidates = Object.values(s.panes)
    .filter((p) => p.state === "needs_you" || p.state === "done")
    .sort((a, b) => order(a) - order(b) || a.stateSince - b.stateSince);
  return (candidates.find((p) => p.id !== s.focusedPaneId) ?? candidates[0])?.id;
}

export function jump_to_next_needing_input(): void {
  const id = next_needing_input(getState());
  if (id) attention_env.reveal(id);
  else attention_env.toast("All caught up — No agent is waiting for input.", "info");
}

// For tests: forget what was set and played.
export function reset_attention(): void {
  last_title = null;
  last_taskbar = null;
  last_chime_at = Number.NEGATIVE_INFINITY;
  permission_checked = false;
  audio = null;
  if (quiet_timer !== null) clearTimeout(quiet_timer);
  quiet_timer = null;
  chimes_asked.length = 0;
  notified.clear();
  glimpsed.clear();
}
