import { Bot, Cloud, Command, CornerDownLeft, GitBranch, Layers, Play, SquareTerminal } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { KeyCaps } from "../ui/KeyCaps";
import { useApp } from "../state/app_state";
import { set_ui } from "../state/actions";
import { filter_palette, palette_items, type PaletteIcon, type PaletteItem } from "./items";
import { useLayer } from "../ui/layer";

const ICONS: Record<PaletteIcon, typeof Bot> = {
  agent: Bot,
  start: Play,
  provider: Cloud,
  shell: SquareTerminal,
  worktree: GitBranch,
  space: Layers,
  command: Command,
};

const FIRST_FRAME_ROWS = 20;

function close(): void {
  set_ui({ palette: false });
}

function run(item: PaletteItem): void {
  close();
  setTimeout(item.run, 0);
}

function PaletteDialog() {
  // Built once per opening; later state changes leave an open palette as it is.
  const [items] = useState(() => palette_items());
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const [limit, setLimit] = useState(FIRST_FRAME_ROWS);
  const list = useRef<HTMLDivElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  useLayer(layer);
  const rows = useMemo(() => filter_palette(items, query), [items, query]);

  useEffect(() => {
    const frame = requestAnimationFrame(() => setLimit(Infinity));
    return () => cancelAnimationFrame(frame);
  }, []);

  useLayoutEffect(() => {
    list.current?.querySelector(`[data-row="${selected}"]`)?.scrollIntoView({ block: "nearest" });
  }, [selected]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      setSelected((i) => Math.min(i + 1, rows.length - 1));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setSelected((i) => Math.max(i - 1, 0));
    } else if (e.key === "Enter") {
      e.preventDefault();
      const row = rows[selected];
      if (row) run(row.item);
    } else if (e.key === "Escape") {
      e.preventDefault();
      close();
    }
  };

  const count = rows.length;
  return (
    <div ref={layer} className="palette-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="palette" role="dialog" aria-label="Command palette">
        <div className="palette-search">
          <input
            autoFocus
            value={query}
            placeholder="Search agents, spaces and commands"
            aria-label="Search agents, spaces and commands"
            spellCheck={false}
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
            onKeyDown={onKeyDown}
          />
          <KeyCaps keys="Esc" />
        </div>
        <div className="palette-list" ref={list} role="listbox">
          {rows.slice(0, limit).map((row, i) => {
            const Icon = ICONS[row.item.icon];
            return (
              <div key={i}>
                {row.heading && <div className="palette-heading">{row.heading}</div>}
                <div
                  className={`palette-row${i === selected ? " selected" : ""}`}
                  role="option"
                  aria-selected={i === selected}
                  data-row={i}
                  onMouseMove={() => i !== selected && setSelected(i)}
                  onMouseDown={(e) => {
                    e.preventDefault();
                    run(row.item);
                  }}
                >
                  <Icon size={15} className="palette-icon" aria-hidden />
                  <span className="palette-label">{row.item.label}</span>
                  {row.item.detail && <span className="palette-detail">{row.item.detail}</span>}
                  <span className="palette-keys">
                    {row.item.keys ? <KeyCaps keys={row.item.keys} /> : <CornerDownLeft size={13} aria-hidden />}
                  </span>
                </div>
              </div>
            );
          })}
          {count === 0 && <div className="palette-empty">No results for “{query}”</div>}
        </div>
        <div className="palette-footer">
          <span>
            <KeyCaps keys="ArrowUp" /> <KeyCaps keys="ArrowDown" /> Navigate
          </span>
          <span>
            <KeyCaps keys="Enter" /> Run
          </span>
          <span className="palette-count">
            {count} {count === 1 ? "result" : "results"}
          </span>
        </div>
      </div>
    </div>
  );
}

export function Palette() {
  const open = useApp((s) => s.ui.palette);
  return open ? <PaletteDialog /> : null;
}
