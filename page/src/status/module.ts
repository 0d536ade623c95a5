// The status engine and attention, plugged into start-up, the terminals and
// the window.
import { plug, plugins } from "../registry/plugins";
import { listen } from "../ipc";
import { isPermissionGranted, requestPermission, sendNotification } from "../ipc/notification";
import { getCurrentWindow } from "../ipc/window";
import { getState, subscribe } from "../state/app_state";
import { show_toast } from "../state/toasts";
import { subscribed } from "../state/faults";
import {
  attention_env,
  install_audio_unlock,
  jump_to_next_needing_input,
  notification_clicked,
  notify_pane,
  on_status_transition,
  recent_chimes,
  refresh_taskbar,
  refresh_window_title,
  tell_unseen,
} from "./attention";
import { forget_pane_status, start_status_tick, status_ticks } from "./engine";
import { status_env } from "./env";
import { settle_visible_done, update_pane_status } from "./pane_status";

// The terminal module hands over the screens and panes the engine reads.
Object.assign(status_env, {
  toast: show_toast,
  transition: on_status_transition,
  notify: notify_pane,
  refresh_window_title,
  refresh_taskbar,
  tell_unseen,
});

const window_ = getCurrentWindow();
Object.assign(attention_env, {
  set_title: (t: string) => window_.setTitle(t),
  set_progress: (p: { status: number; progress?: number }) => window_.setProgressBar(p),
  request_attention: (kind: "critical" | "informational" | null) => window_.requestUserAttention(kind),
  permission_granted: isPermissionGranted,
  request_permission: requestPermission,
  send_notification: (title: string, body: string) => sendNotification({ title, body }),
  raise_window: () => void window_.show().then(() => window_.setFocus()).catch(() => undefined),
  toast: show_toast,
  reveal: (paneId: string) => plugins.reveal_pane(paneId),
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
  settle_visible_panes: settle_visible_done,
  forget_pane_status,
  refresh_pane_status: update_pane_status,
  refresh_window_title,
  jump_to_next_needing_input,
  install_audio_unlock: () => install_audio_unlock(window),
  start_status_tick: () => {
    start_status_tick();
    clear_urgency_on_focus();
    subscribed(
      "clicks on notifications",
      listen<{ id: number; action: string }>("notification-action", (m) => {
        if (m.payload?.action === "default") notification_clicked(Number(m.payload.id));
      }),
    );
  },
});

if (navigator.webdriver)
  Object.assign(window, {
    __corvane_e2e_status: {
      chimes: recent_chimes,
      ticks: status_ticks,
    },
  });
