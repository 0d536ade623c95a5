// The status-bar update button, the update card and What's new. The flow
// itself loads on demand.
import "./updates.css";
import { Download, Loader2, Sparkles, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { host_api } from "../host/host_api";
import { useApp } from "../state/app_state";
import { set_ui } from "../state/actions";
import type { ReleaseNote } from "./release_notes";
import { useLayer } from "../ui/layer";

interface UpdateView {
  version: string;
  notes: string;
  state: "available" | "downloading" | "installing" | "error";
  progress?: number;
  error?: string;
  packageManager?: boolean;
}

const flow = () => import("./lazy/updates");
const busy_state = (u: UpdateView) => u.state === "downloading" || u.state === "installing";

export function UpdateButton() {
  const update = useApp((s) => s.ui.update) as UpdateView | null;
  const open = useApp((s) => s.ui.updateOpen);
  // The system's package manager installs it: nothing here to click.
  if (!update || update.packageManager) return null;
  const busy = busy_state(update);
  const label =
    update.state === "downloading"
      ? `Downloading ${Math.round((update.progress ?? 0) * 100)}%`
      : update.state === "installing"
        ? "Installing…"
        : `Update to ${update.version}`;
  return (
    <button className="sb-item sb-btn update-btn" aria-busy={busy} onClick={() => set_ui({ updateOpen: !open })}>
      {busy ? <Loader2 size={12} className="spin" /> : <Download size={12} />} {label}
    </button>
  );
}

function UpdateCard({ update }: { update: UpdateView }) {
  const busy = busy_state(update);
  const close = () => set_ui({ updateOpen: false });
  const layer = useRef<HTMLDivElement>(null);
  useLayer(layer);
  return (
    <div ref={layer} className="backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="dialog update-card" role="dialog" aria-label="Update">
        <button className="icon-btn dialog-close" title="Close" aria-label="Close" onClick={close}>
          <X size={14} />
        </button>
        <h2>Corvane {update.version} is ready</h2>
        <p>Corvane restarts to install it. Your tabs and agents come back.</p>
        {update.notes && <pre className="update-notes">{update.notes}</pre>}
        {update.state === "error" && <p className="error">{update.error}</p>}
        {busy && (
          <div className="progress" role="progressbar" aria-valuenow={Math.round((update.progress ?? 0) * 100)}>
            <div style={{ width: `${Math.round((update.progress ?? 0) * 100)}%` }} />
          </div>
        )}
        <div className="dialog-buttons">
          <button disabled={busy} onClick={close}>
            Later
          </button>
          <button
            className="primary"
            disabled={busy}
            onClick={() => {
              close();
              void flow().then((m) => m.confirm_update());
            }}
          >
            {update.state === "error" ? "Try again" : "Update and restart"}
          </button>
        </div>
      </div>
    </div>
  );
}

function WhatsNew() {
  const [shown, setShown] = useState<{ version: string; notes: ReleaseNote[] } | null>(null);
  const gotIt = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    let live = true;
    void Promise.all([host_api.appInfo(), flow()])
      .then(([info, m]) => live && setShown({ version: info.version, notes: m.notes_since(info.version) }))
      // Never drawn: it must not hold the keyboard either.
      .catch(() => live && set_ui({ whatsNew: false }));
    return () => {
      live = false;
    };
  }, []);
  const layer = useRef<HTMLDivElement>(null);
  useLayer(layer, !!shown);
  // Focused without scrolling to it: the newest notes are at the top.
  useEffect(() => gotIt.current?.focus({ preventScroll: true }), [shown]);
  if (!shown) return null;
  const close = () => void flow().then((m) => m.close_whats_new(shown.version));
  return (
    <div ref={layer} className="backdrop dim" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div
        className="dialog whats-new"
        role="dialog"
        aria-modal="true"
        aria-label="What's new"
        onKeyDown={(e) => e.key === "Escape" && close()}
      >
        <header>
          <Sparkles size={16} />
          <span>Updated to {shown.version}</span>
          <h2>
            What's <span className="hand-underline">new</span>
          </h2>
        </header>
        <div className="whats-new-notes">
          {shown.notes.map((entry) => (
            <section key={entry.version}>
              {shown.notes.length > 1 && (
                <h3>
                  {entry.version} · {entry.date}
                </h3>
              )}
              <ul>
                {entry.items.map((item) => (
                  <li key={item.title}>
                    <span className="dot" aria-hidden />
                    <b>{item.title}</b>
                    <p>{item.text}</p>
                  </li>
                ))}
              </ul>
            </section>
          ))}
        </div>
        <div className="dialog-buttons">
          <button ref={gotIt} className="primary" onClick={close}>
            Got it
          </button>
        </div>
      </div>
    </div>
  );
}

export function UpdateOverlays() {
  const update = useApp((s) => s.ui.update) as UpdateView | null;
  const open = useApp((s) => s.ui.updateOpen);
  const whatsNew = useApp((s) => s.ui.whatsNew);
  return (
    <>
      {open && update && !update.packageManager && <UpdateCard update={update} />}
      {whatsNew && <WhatsNew />}
    </>
  );
}
