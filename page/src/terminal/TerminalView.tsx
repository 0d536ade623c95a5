import { useEffect, useRef } from "react";
import { attach_terminal, detach_terminal } from "./manager";

// The body of a pane: its terminal's host element lives here while shown.
export function TerminalView({ paneId }: { paneId: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    attach_terminal(paneId, el);
    return () => detach_terminal(paneId);
  }, [paneId]);
  return <div className="term-container" ref={ref} />;
}
