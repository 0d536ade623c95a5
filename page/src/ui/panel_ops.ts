import { plugins } from "../registry/plugins";
import { set_ui } from "../state/actions";
import { getState } from "../state/app_state";

// A closed side panel hands the keyboard back to the focused terminal.
export function close_side_panel(flag: "changes" | "code"): void {
  set_ui({ [flag]: false });
  const id = getState().focusedPaneId;
  if (id) plugins.focus_terminal(id);
}

export function error_text(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
