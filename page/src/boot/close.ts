// The user asked to close the main window.
import { plugins } from "../registry/plugins";
import { destroy_main_window } from "../host/window";
import { getState } from "../state/app_state";
import { agent_name, set_ui } from "../state/actions";
import type { AppState, Pane } from "../state/types";
import { agent_pane_label } from "../layout/sidebar_model";
import { starting_anew } from "../session/document";
import { flush_stores } from "../stores/savers";

// Resume is promised only to the agents that get their own conversation
// back; the prompt lists those given a task that start anew (`anew` of them)
// instead. `resuming`: some agent does get its own back.
export function quit_message(working: number, anew = 0, resuming = true): string {
  const head =
    working === 1
      ? "1 agent is still working. Quitting ends it."
      : `${working} agents are still working. Quitting ends them.`;
  if (anew === 0) return `${head} Your layout is saved and agents resume their conversation next time.`;
  if (resuming)
    return `${head} Your layout is saved and agents resume their conversation next time, except ${anew === 1 ? "this one, which starts" : "these, which start"} anew:`;
  return `${head} Your layout is saved; ${anew === 1 ? "this agent starts" : "these agents start"} anew next time:`;
}

// An agent pane as the list names it: the agent and its task, then its space.
function pane_item(s: AppState, p: Pane): string {
  const label = agent_pane_label(p.title, agent_name(s, p) ?? "Agent");
  const space = s.spaces.find((sp) => sp.id === p.spaceId)?.name;
  return space ? `${label} (${space})` : label;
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
  const anew = starting_anew(s.panes, s.settings.resumeAgents);
  const given = Object.values(s.panes).filter((p) => p.launchedAgent && p.used === true).length;
  set_ui({
    prompt: {
      title: "Quit Corvane?",
      message: quit_message(working, anew.length, anew.length < given),
      ...(anew.length ? { items: anew.map((p) => pane_item(s, p)) } : {}),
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
