import { useLayoutEffect, useRef } from "react";
import { attach_terminal, detach_terminal } from "./lifecycle";

// The body of a pane: its terminal's host element lives here while shown.
// A layout effect, so that detaching runs while the element is still in the
// page and its terminal can let go of the focus.
export function TerminalView({ paneId }: { paneId: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    attach_terminal(paneId, el);
    return () => detach_terminal(paneId);
  }, [paneId]);
  return <div className="term-container" ref={ref} />;
}
