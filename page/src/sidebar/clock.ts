// A shared wall clock that ticks at a fixed period while some component
// reads it, so ages are recomputed on the clock and not on every change.
import { useSyncExternalStore } from "react";

interface Clock {
  now: number;
  listeners: Set<() => void>;
  timer: ReturnType<typeof setInterval> | null;
}

const clocks = new Map<number, Clock>();

function clock(period: number): Clock {
  let c = clocks.get(period);
  if (!c) {
    c = { now: Date.now(), listeners: new Set(), timer: null };
    clocks.set(period, c);
  }
  return c;
}

export function use_now(period: number): number {
  const c = clock(period);
  return useSyncExternalStore(
    (listener) => {
      c.listeners.add(listener);
      if (c.timer === null) {
        c.now = Date.now();
        c.timer = setInterval(() => {
          c.now = Date.now();
          for (const l of c.listeners) l();
        }, period);
      }
      return () => {
        c.listeners.delete(listener);
        if (c.listeners.size === 0 && c.timer !== null) {
          clearInterval(c.timer);
          c.timer = null;
        }
      };
    },
    () => c.now,
  );
}

export const AGE_PERIOD_MS = 15_000;
