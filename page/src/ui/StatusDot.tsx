import "./status.css";
import type { PaneStatus } from "../state/layout_types";
import { STATUS_LABELS } from "../status/labels";

// A pane's state as a dot; nothing for a pane without one.
export function StatusDot({ state }: { state: PaneStatus }) {
  if (state === "none") return null;
  return <span className={`st st-${state}`} role="img" aria-label={STATUS_LABELS[state]} />;
}
