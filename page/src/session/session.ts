// Saving and restoring the layout through the "session" store.
import { plugins } from "../registry/plugins";
import { host_api } from "../host/host_api";
import { getState, setState, subscribe } from "../state/app_state";
import { STORE_DELAYS } from "../stores/savers";
import { restore_document, session_signature, session_snapshot, type SessionStore, type SetAside } from "./document";

const CHECK_DELAY_MS = 250;

// A stored document that could not be restored in full; every save carries it.
let kept_aside: SetAside | undefined;
let last_sent = "";
let save_timer: ReturnType<typeof setTimeout> | undefined;

export function current_snapshot(): SessionStore {
  return session_snapshot(getState(), kept_aside);
}

export function schedule_session_save(): void {
  if (save_timer !== undefined) clearTimeout(save_timer);
  save_timer = setTimeout(() => void save_session(), STORE_DELAYS.session);
}

// Sends the snapshot when the layout exists and differs from the last one
// sent. The text is remembered before the answer, so a failed save waits for
// the next change.
export function save_session(): Promise<void> {
  if (save_timer !== undefined) clearTimeout(save_timer);
  save_timer = undefined;
  if (!getState().ready) return Promise.resolve();
  const doc = current_snapshot();
  const text = JSON.stringify(doc);
  if (text === last_sent) return Promise.resolve();
  last_sent = text;
  return host_api.saveJson("session", doc);
}

export function restore_session(doc: unknown): boolean {
  const { layout, setAside } = restore_document(doc, getState().settings.resumeAgents, Date.now());
  kept_aside = setAside;
  if (!layout) return false;
  const { spaces, tabs, panes, activeSpaceId, focusedPaneId } = layout;
  setState({ spaces, tabs, panes, activeSpaceId, focusedPaneId });
  return true;
}

// Schedules a save when the layout's signature changes; focus and status
// changes reach the document through the periodic save instead.
export function watch_layout_changes(): () => void {
  let pending = false;
  let last_signature = "";
  const check = () => {
    pending = false;
    const signature = session_signature(getState());
    if (signature !== last_signature) {
      last_signature = signature;
      schedule_session_save();
    }
    plugins.refresh_window_title();
  };
  return subscribe(() => {
    if (pending) return;
    pending = true;
    setTimeout(check, CHECK_DELAY_MS);
  });
}

// For tests: forget what was sent and kept.
export function reset_session_for_tests(): void {
  kept_aside = undefined;
  last_sent = "";
  if (save_timer !== undefined) clearTimeout(save_timer);
  save_timer = undefined;
}
