// Saving the page's stores: one timer per store, restarted by every change, so
// a burst of changes gives one save, the store's delay after the last change.
// The host queues and writes; it adds no delay of its own.
import { host_api, on_failed_save } from "../host/host_api";
import { getState } from "../state/app_state";
import { plugins } from "../registry/plugins";
import type { StoreName } from "../host/types";
import { show_toast } from "../state/toasts";

// A store the host could not write: the user must know.
on_failed_save((text) => show_toast(text, "error"));

export interface StoreSaver {
  schedule(): void;
  flush(): Promise<void>;
}

// A saver for stores that save only when a change is pending.
export function pending_saver(name: StoreName, delay_ms: number, value: () => unknown): StoreSaver {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pending = false;
  const flush = (): Promise<void> => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    if (!pending) return Promise.resolve();
    pending = false;
    return host_api.saveJson(name, value());
  };
  return {
    schedule() {
      pending = true;
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(() => void flush(), delay_ms);
    },
    flush,
  };
}

export const STORE_DELAYS: Record<StoreName, number> = {
  settings: 300,
  session: 800,
  clipboard: 600,
  snippets: 400,
};

const settings_saver = pending_saver("settings", STORE_DELAYS.settings, () => getState().settings);
const clipboard_saver = pending_saver("clipboard", STORE_DELAYS.clipboard, () => ({
  version: 1,
  items: getState().clips,
}));
const snippets_saver = pending_saver("snippets", STORE_DELAYS.snippets, () => ({
  version: 1,
  items: getState().snippets,
}));

export const schedule_settings_save = settings_saver.schedule;
export const flush_settings = settings_saver.flush;
export const schedule_clipboard_save = clipboard_saver.schedule;
export const flush_clipboard = clipboard_saver.flush;
export const schedule_snippets_save = snippets_saver.schedule;
export const flush_snippets = snippets_saver.flush;

export function flush_stores(): Promise<void> {
  return Promise.allSettled([flush_settings(), plugins.save_session(), flush_clipboard(), flush_snippets()]).then(
    () => undefined,
  );
}
