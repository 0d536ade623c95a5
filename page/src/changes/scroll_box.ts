import { useLayoutEffect, useState, type RefObject } from "react";
import { flushSync } from "react-dom";

export interface ScrollBox {
  top: number;
  height: number;
}

// Drawn before the box's own height is known: a tall window's worth.
const FIRST_HEIGHT = 1200;

// Where a scrolled box stands. Each scroll draws its rows before the frame
// is painted: left to React's own timing, a fast wheel outran the rows and
// showed the box blank.
export function useScrollBox(ref: RefObject<HTMLElement | null>): ScrollBox {
  const [box, setBox] = useState<ScrollBox>({ top: 0, height: FIRST_HEIGHT });
  useLayoutEffect(() => {
    const el = ref.current!;
    const read = () => setBox((b) => (b.top === el.scrollTop && b.height === el.clientHeight ? b : { top: el.scrollTop, height: el.clientHeight }));
    const scrolled = () => flushSync(read);
    read();
    const watch = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(read);
    watch?.observe(el);
    el.addEventListener("scroll", scrolled, { passive: true });
    return () => {
      watch?.disconnect();
      el.removeEventListener("scroll", scrolled);
    };
  }, [ref]);
  return box;
}
