// A shared wall clock that ticks at a fixed period while some component
// reads it, so ages are recomputed on the clock and not on every change.
import { useSyncExternalStore } from "react";

interface Clock {
  now: number;
  subscribe: (listener: () => void) => () => void;
  read: () => number;
}

const clocks = new Map<number, Clock>();

function clock(period: number): Clock {
  const known = clocks.get(period);
  if (known) return known;
  const listeners = new Set<() => void>();
  let timer: ReturnType<typeof setInterval> | null = null;
  const c: Clock = {
    now: Date.now(),
    subscribe: (listener) => {
      listeners.add(listener);
      if (timer === null) {
        // A clock nobody watched may be stale.
        c.now = Date.now();
        timer = setInterval(() => {
          c.now = Date.now();
          for (const l of listeners) l();
        }, period);
      }
      return () => {
        listeners.delete(listener);
        if (listeners.size === 0 && timer !== null) {
          clearInterval(timer);
          timer = null;
        }
      };
    },
    read: () => c.now,
  };
  clocks.set(period, c);
  return c;
}

export function useNow(period: number): number {
  const c = clock(period);
  return useSyncExternalStore(c.subscribe, c.read);
}

export const AGE_PERIOD_MS = 15_000;
