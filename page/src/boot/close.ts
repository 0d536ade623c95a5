// The user asked to close the main window.
import { plugins } from "../registry/plugins";
import { destroy_main_window } from "../host/window";
import { getState } from "../state/app_state";
import { set_ui } from "../state/actions";
import type { Pane } from "../state/types";
import { flush_stores } from "../stores/savers";

// Resume is promised only for the agents that will get their own
// conversation back: launched agents the user gave a task, whose
// conversation id is known (as the session's restore decides).
export function quit_message(working: number, resuming = working): string {
  const head =
    working === 1
      ? "1 agent is still working. Quitting ends it."
      : `${working} agents are still working. Quitting ends them.`;
  if (resuming >= working) return `${head} Your layout is saved and agents resume their conversation next time.`;
  if (resuming === 0)
    return working === 1
      ? `${head} Your layout is saved; the agent starts a new conversation next time.`
      : `${head} Your layout is saved; they start new conversations next time.`;
  return `${head} Your layout is saved; ${resuming} of them ${resuming === 1 ? "resumes its" : "resume their"} conversation next time, the others start new ones.`;
}

function resumes(p: Pane, resumeAgents: boolean): boolean {
  return resumeAgents && p.launchedAgent && p.used === true && p.sessionId !== undefined;
}

// One question about the unsaved code tabs of every space; `then` runs once
// they are saved or discarded (at once when there is none), never after a
// cancel.
function confirm_all_unsaved_code(spaceIds: string[], then: () => void): void {
  plugins.confirm_unsaved_files(spaceIds, then);
}

// The close goes on past the unsaved edits: asks about working agents, or
// answers true when nothing else needs asking.
function confirm_working_agents(): boolean {
  const s = getState();
  const busy = Object.values(s.panes).filter((p) => p.state === "working");
  const working = busy.length;
  if (working === 0 || !s.settings.confirmCloseWorking) return true;
  const resuming = busy.filter((p) => resumes(p, s.settings.resumeAgents)).length;
  set_ui({
    prompt: {
      title: "Quit Corvane?",
      message: quit_message(working, resuming),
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
