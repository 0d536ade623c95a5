// The user asked to close the main window.
import { plugins } from "../registry/plugins";
import { destroy_main_window } from "../host/window";
import { getState } from "../state/app_state";
import { set_ui } from "../state/actions";
import { flush_stores } from "../stores/savers";

export function quit_message(working: number): string {
  return working === 1
    ? "1 agent is still working. Quitting ends it. Your layout is saved and agents resume their conversation next time."
    : `${working} agents are still working. Quitting ends them. Your layout is saved and agents resume their conversation next time.`;
}

// Asks about the unsaved code tabs of every space in turn; `then` runs once
// each is confirmed (at once when there is none), never after a cancel.
function confirm_all_unsaved_code(spaceIds: string[], then: () => void): void {
  const ask = (i: number): void => {
    if (i === spaceIds.length) then();
    else plugins.confirm_unsaved_code(spaceIds[i], () => ask(i + 1));
  };
  ask(0);
}

// The close goes on past the unsaved edits: asks about working agents, or
// answers true when nothing else needs asking.
function confirm_working_agents(): boolean {
  const s = getState();
  const working = Object.values(s.panes).filter((p) => p.state === "working").length;
  if (working === 0 || !s.settings.confirmCloseWorking) return true;
  set_ui({
    prompt: {
      title: "Quit Corvane?",
      message: quit_message(working),
      confirmOnly: true,
      danger: true,
      confirmLabel: "Quit",
      onSubmit: () => void destroy_main_window().catch(() => undefined),
    },
  });
  return false;
}

// Answers whether the close proceeds. The stores are flushed first, whatever
// is decided after. Unsaved code edits are asked about before anything else:
// quitting would drop them.
export async function handle_close_request(): Promise<boolean> {
  await flush_stores();
  // No unsaved file: `then` runs before confirm_all_unsaved_code returns.
  let waiting = false;
  let proceed = false;
  confirm_all_unsaved_code(
    getState().spaces.map((sp) => sp.id),
    () => {
      if (!waiting) proceed = confirm_working_agents();
      else if (confirm_working_agents()) void destroy_main_window().catch(() => undefined);
    },
  );
  waiting = true;
  return proceed;
}
