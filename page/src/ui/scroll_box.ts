import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";

export interface ScrollBox {
  top: number;
  height: number;
}

// Drawn while the box has no height (not laid out yet, or hidden): a tall
// window's worth, so that it is full the moment it shows.
const FIRST_HEIGHT = 1200;

// Where a scrolled box stands: how far it is scrolled (past the top of
// `inner`, a part of its content, when given) and how tall it is. Each
// scroll draws its rows before the frame is painted: left to React's own
// timing, a fast wheel outran the rows and showed the box blank.
export function useScrollBox(ref: RefObject<HTMLElement | null>, inner?: RefObject<HTMLElement | null>): ScrollBox {
  const [box, setBox] = useState<ScrollBox>({ top: 0, height: FIRST_HEIGHT });
  const read = useRef(() => {});
  read.current = () => {
    const el = ref.current;
    if (!el) return;
    // What lies above `inner` in the box moves it without a scroll.
    const part = inner?.current;
    const offset = part ? part.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop : 0;
    const top = el.scrollTop - offset;
    const height = el.clientHeight || FIRST_HEIGHT;
    setBox((b) => (b.top === top && b.height === height ? b : { top, height }));
  };
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const scrolled = () => flushSync(() => read.current());
    read.current();
    const watch = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => read.current());
    watch?.observe(el);
    el.addEventListener("scroll", scrolled, { passive: true });
    return () => {
      watch?.disconnect();
      el.removeEventListener("scroll", scrolled);
    };
  }, [ref]);
  // After each drawing of its owner: the part may have moved.
  useLayoutEffect(() => {
    if (inner) read.current();
  });
  return box;
}

// The rows a list of fixed-height rows draws: those in sight and, on either
// side, as many again (at least overscan rows), so that a fast wheel finds
// rows already drawn before the list catches up, and thousands of changes
// cost what three screenfuls do.
export const ROW_OVERSCAN = 8;

export function visible_range(scrollTop: number, height: number, rowHeight: number, count: number, overscan = ROW_OVERSCAN) {
  const over = Math.max(overscan, Math.ceil(Math.max(height, 0) / rowHeight));
  const first = Math.min(count, Math.max(0, Math.floor(scrollTop / rowHeight) - over));
  const end = Math.min(count, Math.ceil((scrollTop + Math.max(height, 0)) / rowHeight) + over);
  return { first, end: Math.max(first, end) };
}
