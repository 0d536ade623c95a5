// Replays the frames a real agent program drew in a scene, with the user's
// keys between them (status/fixtures/frames, e2e/agents/capture_frames.mjs),
// through the status engine on the fake clock: what the pane's state and
// activity were after every frame.
import { vi } from "vitest";
import { getState } from "../state/app_state";
import type { FakeTerminals } from "./fake_screens";
import { status_tick, TICK_MS } from "../status/engine";
import { SETTLED_MS } from "../status/pane_status";

export type SceneEvent =
  | { at: number; kind: "run"; text: string }
  | { at: number; kind: "type"; text: string }
  | { at: number; kind: "enter" }
  | { at: number; kind: "end" }
  | { at: number; kind: "screen"; rows: string[] };

// A scene as capture_frames.mjs writes it: each screen given by the rows
// it keeps from the one before at its top and bottom, and the rows between.
export function parse_scene(text: string): SceneEvent[] {
  const events: SceneEvent[] = [];
  let shown: string[] = [];
  let frame: { top: number; bottom: number; rows: string[] } | undefined;
  const close = () => {
    if (!frame) return;
    const rows = [...shown.slice(0, frame.top), ...frame.rows, ...shown.slice(shown.length - frame.bottom)];
    (events.at(-1) as { rows: string[] }).rows = shown = rows;
    frame = undefined;
  };
  for (const line of text.replace(/\n$/, "").split("\n")) {
    const m = /^@@ (\d+) (run|type|enter|screen|end)(?: (.*))?$/.exec(line);
    if (!m) {
      if (!frame) throw new Error(`a row outside a screen: ${line}`);
      frame.rows.push(line);
      continue;
    }
    close();
    const at = Number(m[1]);
    const kind = m[2];
    if (kind === "screen") {
      const [top, bottom] = (m[3] ?? "0 0").split(" ").map(Number);
      frame = { top, bottom, rows: [] };
      events.push({ at, kind, rows: [] });
    } else if (kind === "enter" || kind === "end") events.push({ at, kind });
    else events.push({ at, kind: kind as "run" | "type", text: m[3] ?? "" });
  }
  close();
  return events;
}

const SETTLE_MS = 5000;

export interface Moment {
  at: number;
  state: string;
  activity: string;
  rows: string[];
}

// The scene's events on pane `paneId`, the clock moving between them with
// the engine's tick; after every frame that stands long enough to settle
// the screen is scanned (as if a tick that scans had come once it settled),
// so what showed for a moment is read too.
export function replay(fake: FakeTerminals, paneId: string, events: SceneEvent[]): Moment[] {
  const moments: Moment[] = [];
  const start = Date.now();
  let nextTick = start + TICK_MS;
  let typed = false;
  let rows: string[] = [];
  for (const [n, e] of events.entries()) {
    const at = start + e.at;
    while (nextTick <= at) {
      vi.setSystemTime(nextTick);
      status_tick();
      nextTick += TICK_MS;
    }
    vi.setSystemTime(at);
    const s = fake.screen_of(paneId);
    if (e.kind === "run") s.startedAt = at;
    else if (e.kind === "type") {
      s.inputAt = at;
      typed = true;
    } else if (e.kind === "enter") {
      if (typed) fake.type_in(paneId);
      else fake.press_keys(paneId);
      typed = false;
    } else {
      // The scene over: the screen stays as it is a while.
      if (e.kind === "end")
        for (const until = at + SETTLE_MS; nextTick <= until; nextTick += TICK_MS) {
          vi.setSystemTime(nextTick);
          status_tick();
        }
      if (e.kind === "screen") {
        rows = e.rows;
        fake.show(paneId, rows);
        // Three ticks once the screen settled: one of them scans it.
        const next = events[n + 1];
        if (!next || next.at - e.at >= SETTLED_MS) {
          vi.setSystemTime(at + SETTLED_MS);
          for (let i = 0; i < 3; i++) status_tick();
        }
      }
      // After every frame, and at the scene's end.
      const pane = getState().panes[paneId];
      moments.push({ at: e.at, state: pane.state, activity: pane.activity ?? "", rows });
    }
  }
  return moments;
}
