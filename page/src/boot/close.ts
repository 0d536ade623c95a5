// The user asked to close the main window.
import { destroy_main_window } from "../host/window";
import { getState } from "../state/app_state";
import { set_ui } from "../state/actions";
import { flush_stores } from "../stores/savers";

export function quit_message(working: number): string {
  return working === 1
    ? "1 agent is still working. Quitting ends it. Your layout is saved and agents resume their conversation next time."
    : `${working} agents are still working. Quitting ends them. Your layout is saved and agents resume their conversation next time.`;
}

// Answers whether the close proceeds. The stores are flushed first, whatever
// is decided after.
export async function handle_close_request(): Promise<boolean> {
  await flush_stores();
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
