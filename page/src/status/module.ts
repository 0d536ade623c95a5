// The status engine and attention, plugged into start-up, the terminals and
// the window.
import "./status.css";
import { plug } from "../app/plugins";
import type { PaneMeta } from "../host/types";
import { invoke, listen } from "../ipc";
import { isPermissionGranted, requestPermission, sendNotification } from "../ipc/notification";
import { getCurrentWindow } from "../ipc/window";
import { reveal_pane } from "../layout/ops";
import { getState, subscribe } from "../state/app_state";
import { show_toast } from "../toasts/toasts";
import {
  last_input_at,
  last_output_at,
  pane_for_host_id,
  read_status_rows,
  screen_version,
  type_into_pane,
} from "../terminal/manager";
import {
  attention_env,
  install_audio_unlock,
  jump_to_next_needing_input,
  notify_pane,
  on_status_transition,
  refresh_taskbar,
  refresh_window_title,
} from "./attention";
import {
  forget_pane_status,
  is_visible,
  on_pane_meta,
  settle_visible_done,
  start_status_tick,
  status_env,
  update_pane_status,
} from "./engine";

// Notifications sent, by the id the desktop gave them, to the pane they name.
const notified = new Map<number, string>();
const NOTIFIED_KEPT = 200;

function remember_notification(id: number, paneId: string): void {
  notified.set(id, paneId);
  if (notified.size > NOTIFIED_KEPT) notified.delete(notified.keys().next().value as number);
}

// A click on a notification: the pane comes forward when it still exists.
function on_notification_clicked(id: number): void {
  const paneId = notified.get(id);
  if (paneId === undefined || !getState().panes[paneId]) return;
  const w = getCurrentWindow();
  void w.show().then(() => w.setFocus()).catch(() => undefined);
  reveal_pane(paneId);
}

Object.assign(status_env, {
  pane_for_host: pane_for_host_id,
  rows: read_status_rows,
  version: screen_version,
  last_output_at,
  last_input_at,
  type_into_pane,
  toast: show_toast,
  transition: on_status_transition,
  notify: notify_pane,
  refresh_window_title,
  refresh_taskbar,
});

const window_ = getCurrentWindow();
Object.assign(attention_env, {
  set_title: (t: string) => window_.setTitle(t),
  set_progress: (p: { status: number; progress?: number }) => window_.setProgressBar(p),
  request_attention: (kind: "critical" | "informational" | null) => window_.requestUserAttention(kind),
  permission_granted: isPermissionGranted,
  request_permission: requestPermission,
  notify: async (title: string, body: string, paneId: string) => {
    const id = await sendNotification({ title, body });
    if (typeof id === "number") remember_notification(id, paneId);
  },
  toast: show_toast,
  reveal: reveal_pane,
  is_visible,
});

// The window's urgency ends when the user comes back to it.
function clear_urgency_on_focus(): void {
  let focused = getState().windowFocused;
  subscribe((s) => {
    if (s.windowFocused === focused) return;
    focused = s.windowFocused;
    if (focused) void window_.requestUserAttention(null).catch(() => undefined);
  });
}

plug({
  on_pane_meta: (meta: PaneMeta) => on_pane_meta(meta),
  settle_visible_panes: settle_visible_done,
  forget_pane_status,
  refresh_pane_status: update_pane_status,
  refresh_window_title,
  jump_to_next_needing_input,
  install_audio_unlock: () => install_audio_unlock(window),
  start_status_tick: () => {
    start_status_tick();
    clear_urgency_on_focus();
    void listen<{ id: number; action: string }>("notification-action", (m) => {
      if (m.payload?.action === "default") on_notification_clicked(Number(m.payload.id));
    }).catch(() => undefined);
  },
});

if (navigator.webdriver)
  Object.assign(window, {
    __corvane_e2e_status: {
      notified: () => [...notified.entries()],
      invoke,
    },
  });
