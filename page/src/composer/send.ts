// Sending one prompt to several agents: the emulator's paste, so a program
// that asked for bracketed paste gets it as one paste, then a lone carriage
// return written outside the paste so the agent submits it.
import { plugins } from "../registry/plugins";
import { getState } from "../state/app_state";
import { show_toast } from "../state/toasts";
import { live_selection, sent_toast } from "./targets";

export const SUBMIT_DELAY_MS = 120;

// The number of panes sent to; 0 when there was nothing to send.
export function send_prompt(prompt: string, selected: string[]): number {
  const text = prompt.trim();
  const panes = live_selection(getState(), selected);
  if (text === "" || panes.length === 0) return 0;
  for (const id of panes) {
    plugins.paste_text(id, text);
    setTimeout(() => plugins.type_into_pane(id, "\r"), SUBMIT_DELAY_MS);
  }
  show_toast(sent_toast(panes.length), "success");
  return panes.length;
}
