import { Pin } from "lucide-react";
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { relative_age } from "../status/rank";
import { useApp } from "../state/app_state";
import { set_ui } from "../state/actions";
import type { ClipItem } from "../state/types";
import { clip_label, clip_meta, filter_clips, paste_into_focused_pane } from "./history";
import { copy_item, SourceMark } from "./ClipboardPanel";
import { useLayer } from "../ui/layer";

const ROWS = 60;
const PREVIEW_CHARS = 4000;

function close(): void {
  set_ui({ clipPicker: false });
}

function PickerDialog() {
  const clips = useApp((s) => s.clips);
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const list = useRef<HTMLDivElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  useLayer(layer);
  const rows = useMemo(() => filter_clips(clips, query).slice(0, ROWS), [clips, query]);
  const item: ClipItem | undefined = rows[selected];

  useLayoutEffect(() => {
    list.current?.querySelector(`[data-row="${selected}"]`)?.scrollIntoView({ block: "nearest" });
  }, [selected]);

  const paste = (c: ClipItem) => {
    close();
    paste_into_focused_pane(c.text);
  };
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      setSelected((i) => Math.max(0, Math.min(i + 1, rows.length - 1)));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setSelected((i) => Math.max(i - 1, 0));
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (!item) return;
      if (e.ctrlKey) {
        close();
        copy_item(item);
      } else {
        paste(item);
      }
    } else if (e.key === "Escape") {
      e.preventDefault();
      close();
    }
  };
  const now = Date.now();
  return (
    <div ref={layer} className="palette-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="palette clip-picker" role="dialog" aria-label="Clipboard history" onKeyDown={onKeyDown}>
        <div className="palette-search">
          <input
            autoFocus
            value={query}
            placeholder="Search clipboard history"
            aria-label="Search clipboard history"
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
          />
          <kbd>Esc</kbd>
        </div>
        <div className="clip-picker-body">
          <div className="palette-list clip-picker-list" ref={list}>
            {rows.length === 0 ? (
              <div className="palette-empty">{clips.length > 0 ? `No matches for “${query}”` : "Nothing copied yet."}</div>
            ) : (
              rows.map((c, i) => (
                <div
                  key={c.id}
                  data-row={i}
                  className={`palette-row clip-row${i === selected ? " selected" : ""}`}
                  aria-selected={i === selected}
                  onMouseMove={() => setSelected(i)}
                  onMouseDown={(e) => {
                    e.preventDefault();
                    paste(c);
                  }}
                >
                  <SourceMark source={c.source} />
                  <span className="clip-row-label">{clip_label(c.text) || "(whitespace)"}</span>
                  {c.pinned && <Pin size={11} className="clip-pin-mark" />}
                  <span className="clip-row-age">{relative_age(c.at, now)}</span>
                </div>
              ))
            )}
          </div>
          <pre className="clip-preview">{item ? item.text.slice(0, PREVIEW_CHARS) : ""}</pre>
        </div>
        <div className="palette-footer">
          <kbd>Enter</kbd> Paste into terminal <kbd>Ctrl+Enter</kbd> Copy
          <span className="fill" />
          {item && <span className="clip-picker-meta">{clip_meta(item.text)}</span>}
        </div>
      </div>
    </div>
  );
}

export function ClipPicker() {
  const open = useApp((s) => s.ui.clipPicker);
  return open ? <PickerDialog /> : null;
}
