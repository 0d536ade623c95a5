// Work over a list that grows with the repository, done a slice at a time
// with the page free to draw between slices, so no list holds a frame.
export const SLICE_MS = 6;
// Items between looks at the clock.
const CHECK_EVERY = 256;

export interface Sliced {
  cancel(): void;
}

export interface SliceClock {
  now: () => number;
  later: (run: () => void) => void;
}

const page_clock: SliceClock = { now: () => performance.now(), later: (run) => setTimeout(run, 0) };

// Calls step for 0 .. count - 1 in order, then done; the first slice runs
// at once. Nothing more runs once cancelled.
export function in_slices(count: number, step: (i: number) => void, done: () => void, clock: SliceClock = page_clock, budget = SLICE_MS): Sliced {
  let i = 0;
  let cancelled = false;
  const slice = () => {
    if (cancelled) return;
    const until = clock.now() + budget;
    while (i < count) {
      step(i++);
      if (i % CHECK_EVERY === 0 && clock.now() >= until) {
        clock.later(slice);
        return;
      }
    }
    done();
  };
  slice();
  return {
    cancel: () => {
      cancelled = true;
    },
  };
}

// Resolves once the next frame is drawn: work that can wait (a git run over
// the whole repository) then starts after a view's first frame, not beside it.
export function after_next_frame(): Promise<void> {
  return new Promise((done) => {
    if (typeof requestAnimationFrame === "undefined") setTimeout(done, 0);
    else requestAnimationFrame(() => setTimeout(done, 0));
  });
}
