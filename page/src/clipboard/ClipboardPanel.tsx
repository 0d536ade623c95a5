import { ClipboardPaste, Copy, Monitor, Pin, PinOff, ShieldCheck, SquareTerminal, Trash2, X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { relative_age } from "../status/rank";
import { useApp } from "../state/app_state";
import { set_ui } from "../state/actions";
import { useKeysBackOnClose } from "../ui/layer";
import type { ClipItem } from "../state/types";
import { show_toast } from "../state/toasts";
import {
  confirm_clear,
  clip_meta,
  copy_to_clipboard,
  filter_clips,
  paste_into_focused_pane,
  remove_clip,
  toggle_clip_pin,
} from "./history";

const AGE_REFRESH_MS = 15000;
const ITEM_CHARS = 600;

export function SourceMark({ source }: { source: string }) {
  const corvane = source === "corvane";
  const Icon = corvane ? SquareTerminal : Monitor;
  return (
    <span className="clip-source" data-tip={corvane ? "Copied in Corvane" : "Copied in another app"}>
      <Icon size={12} />
    </span>
  );
}

export function copy_item(item: ClipItem): void {
  copy_to_clipboard(item.text).then(
    () => show_toast("Copied", "success"),
    () => undefined,
  );
}

function ClipRow({ item, now }: { item: ClipItem; now: number }) {
  const text = item.text.length > ITEM_CHARS ? `${item.text.slice(0, ITEM_CHARS)}…` : item.text;
  return (
    <div className={`clip-item${item.pinned ? " pinned" : ""}`} onDoubleClick={() => paste_into_focused_pane(item.text)}>
      <div className="clip-top">
        <SourceMark source={item.source} />
        <span className="clip-meta">
          {clip_meta(item.text)} · {relative_age(item.at, now)} ago
        </span>
        {item.pinned && <Pin size={11} className="clip-pin-mark" />}
        <span className="clip-actions">
          <button className="icon-btn" data-tip="Paste into terminal" aria-label="Paste into terminal" onClick={() => paste_into_focused_pane(item.text)}>
            <ClipboardPaste size={13} />
          </button>
          <button className="icon-btn" data-tip="Copy" aria-label="Copy" onClick={() => copy_item(item)}>
            <Copy size={13} />
          </button>
          <button
            className="icon-btn"
            data-tip={item.pinned ? "Unpin" : "Pin"}
            aria-label={item.pinned ? "Unpin" : "Pin"}
            onClick={() => toggle_clip_pin(item.id)}
          >
            {item.pinned ? <PinOff size={13} /> : <Pin size={13} />}
          </button>
          <button className="icon-btn" data-tip="Delete" aria-label="Delete" onClick={() => remove_clip(item.id)}>
            <Trash2 size={13} />
          </button>
        </span>
      </div>
      <pre className="clip-text">{text}</pre>
    </div>
  );
}

export function ClipboardPanel() {
  const open = useApp((s) => s.ui.clipboard);
  const clips = useApp((s) => s.clips);
  const recording = useApp((s) => s.settings.clipboardHistory);
  const [query, setQuery] = useState("");
  const [now, setNow] = useState(Date.now());
  useKeysBackOnClose(open);
  useEffect(() => {
    if (!open) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), AGE_REFRESH_MS);
    return () => clearInterval(timer);
  }, [open]);
  const shown = useMemo(() => filter_clips(clips, query), [clips, query]);
  if (!open) return null;
  const n = clips.length;
  return (
    <aside className="side-panel clipboard-panel" aria-label="Clipboard history" data-keyboard-home>
      <header className="panel-head">
        <div>
          <div className="panel-title">Clipboard</div>
          <div className="panel-sub">
            {n} item{n === 1 ? "" : "s"} · stored on this PC only
          </div>
        </div>
        <span className="fill" />
        <button className="icon-btn" data-tip="Clear history (keeps pinned)" aria-label="Clear history" disabled={n === 0} onClick={confirm_clear}>
          <Trash2 size={14} />
        </button>
        <button className="icon-btn" data-tip="Close|Esc" aria-label="Close" onClick={() => set_ui({ clipboard: false })}>
          <X size={14} />
        </button>
      </header>
      <input
        className="panel-search"
        placeholder="Search history"
        aria-label="Search history"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      {!recording && <div className="clip-off">Clipboard history is off. Turn it on in Settings → Clipboard.</div>}
      <div className="clip-list">
        {shown.length === 0 ? (
          n > 0 ? (
            <div className="empty-state">
              <div className="empty-title">No matches</div>
              <div className="empty-text">Try a different search.</div>
            </div>
          ) : (
            <div className="empty-state">
              <div className="empty-title">Nothing copied yet</div>
              <div className="empty-text">
                Text you copy in Corvane or any other app shows up here. Press Ctrl+Shift+H in a terminal to paste any of it.
              </div>
            </div>
          )
        ) : (
          shown.map((item) => <ClipRow key={item.id} item={item} now={now} />)
        )}
      </div>
      <footer className="panel-foot">
        <ShieldCheck size={12} /> Passwords, tokens and keys are never recorded.
      </footer>
    </aside>
  );
}
