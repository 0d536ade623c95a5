import { CircleAlert, CircleCheck, Info, X } from "lucide-react";
import { keep_focus_on_press } from "../keys/focus";
import { useApp } from "../state/app_state";
import { dismiss_toast } from "../state/toasts";
import type { ToastKind } from "../state/types";

const ICONS: Record<ToastKind, typeof Info> = { info: Info, success: CircleCheck, error: CircleAlert };

// The toasts of ui.toasts, newest last.
export function ToastStack() {
  const toasts = useApp((s) => s.ui.toasts);
  return (
    // A press on a toast leaves the keyboard where it was: the toast and its
    // button go away, and the keys would go with them.
    <div className="toast-stack" role="status" aria-live="polite" onMouseDownCapture={keep_focus_on_press}>
      {toasts.map((t) => {
        const Icon = ICONS[t.kind];
        return (
          <div key={t.id} className={`toast toast-${t.kind}`}>
            <Icon className="toast-icon" size={16} aria-hidden />
            <div className="toast-body">
              <div className="toast-title">{t.title}</div>
              {t.description !== undefined && <div className="toast-description">{t.description}</div>}
            </div>
            <button type="button" className="toast-dismiss" aria-label="Dismiss" onClick={() => dismiss_toast(t.id)}>
              <X size={14} aria-hidden />
            </button>
          </div>
        );
      })}
    </div>
  );
}
