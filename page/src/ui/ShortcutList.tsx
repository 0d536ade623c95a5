import { useState } from "react";
import { KeyCaps } from "./KeyCaps";
import { shortcut_rows } from "../keys/shortcut_list";

// The Keyboard shortcuts page of the settings dialog.
export function ShortcutList() {
  const [filter, setFilter] = useState("");
  const rows = shortcut_rows(filter);
  return (
    <div className="shortcut-list">
      <h2>Keyboard shortcuts</h2>
      <p className="muted">
        Defaults follow the usual Linux terminal keys (Ctrl+Shift+T, Ctrl+Shift+W…). Keys that agents use themselves (Ctrl+T, Ctrl+B, Ctrl+R…) are left alone.
      </p>
      <input
        className="shortcut-filter"
        autoFocus
        value={filter}
        placeholder="Filter shortcuts"
        aria-label="Filter shortcuts"
        onChange={(e) => setFilter(e.target.value)}
      />
      {rows.length === 0 ? (
        <div className="muted">No shortcuts match “{filter}”.</div>
      ) : (
        <div className="shortcut-rows">
          {rows.map((r) => (
            <div className="shortcut-row" key={`${r.label}|${r.keys}`}>
              <span>{r.label}</span>
              <KeyCaps keys={r.keys} />
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
