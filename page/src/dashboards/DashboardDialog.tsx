// The frame shared by the usage and diagnostics views: scrim, header with
// title, credit badge and close button, and the body the terminal fills.
import { useRef, type CSSProperties, type ReactNode, type RefObject } from "react";
import { X } from "lucide-react";
import { useLayer } from "../ui/layer";

export function DashboardDialog({
  name,
  icon,
  subtitle,
  style,
  body,
  note,
  onClose,
}: {
  name: string;
  icon: ReactNode;
  subtitle: string;
  style: CSSProperties;
  body: RefObject<HTMLDivElement | null>;
  note: string | null;
  onClose: () => void;
}) {
  const layer = useRef<HTMLDivElement>(null);
  useLayer(layer);
  return (
    <div ref={layer} className="dash-scrim" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="dash-dialog" role="dialog" aria-label={name} style={style}>
        <header className="dash-header">
          <span className="dash-icon">{icon}</span>
          <span className="dash-titles">
            <span className="dash-title">{name}</span>
            <span className="dash-subtitle">{subtitle}</span>
          </span>
          <span className="dash-credit">
            <span className="dash-diamond">◆</span> Built with <b>Ink</b>
          </span>
          <button className="icon-btn dash-close" aria-label="Close" data-tip="Close|Esc" onClick={onClose}>
            <X size={14} />
          </button>
        </header>
        <div className="dash-body">
          <div className="dash-term" ref={body} />
          {note !== null && <div className="dash-note">{note}</div>}
        </div>
      </div>
    </div>
  );
}

// Watches the element's size and calls back on every change.
export function watch_size(el: HTMLElement, fit: () => void): () => void {
  const ro = new ResizeObserver(() => fit());
  ro.observe(el);
  return () => ro.disconnect();
}

export function error_text(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
