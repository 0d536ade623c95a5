import { plugins } from "../registry/plugins";
import { getState } from "../state/app_state";

// A view that held the keyboard closes: unless the focus already went
// elsewhere, it goes back to the focused pane's terminal.
export function give_focus_back(view: string): void {
  const active = document.activeElement;
  if (active && active !== document.body && !active.closest(view)) return;
  const id = getState().focusedPaneId;
  if (id) plugins.focus_terminal(id);
}
