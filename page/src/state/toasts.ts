// Toasts: "<title> — <detail>", at most four shown, errors linger longer.
import { setState } from "./app_state";
import type { Toast, ToastKind } from "./types";

const SEPARATOR = " \u2014 ";
const MAX_SHOWN = 4;
const ERROR_MS = 6000;
const OTHER_MS = 4000;

let counter = 0;

export function split_toast_text(text: string): { title: string; description?: string } {
  const [title, ...rest] = text.split(SEPARATOR);
  return rest.length ? { title, description: rest.join(SEPARATOR) } : { title };
}

export function show_toast(text: string, kind: ToastKind = "info"): number {
  const id = ++counter;
  const toast: Toast = { id, kind, ...split_toast_text(text) };
  setState((s) => ({ ui: { ...s.ui, toasts: [...s.ui.toasts.slice(-(MAX_SHOWN - 1)), toast] } }));
  setTimeout(() => dismiss_toast(id), kind === "error" ? ERROR_MS : OTHER_MS);
  return id;
}

export function dismiss_toast(id: number): void {
  setState((s) => {
    if (!s.ui.toasts.some((t) => t.id === id)) return s;
    return { ui: { ...s.ui, toasts: s.ui.toasts.filter((t) => t.id !== id) } };
  });
}
