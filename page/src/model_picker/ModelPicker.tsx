// "Choose an OpenRouter model": the whole list, searched as the user types.
import { Check } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { OpenRouterModel } from "../host/types";
import { fuzzy_score } from "../ui/fuzzy";
import { update_settings } from "../settings/update";
import { useApp } from "../state/app_state";
import { set_ui } from "../state/actions";
import { context_text, filter_models, price_text } from "../models/format";
import { load_openrouter_models } from "../models/ops";
import { useLayer } from "../ui/layer";

const FIRST_FRAME_ROWS = 20;
const PLACEHOLDER_ROWS = 6;

export function ModelPicker() {
  const open = useApp((s) => s.ui.modelPicker);
  return open ? <PickerDialog /> : null;
}

function close_picker(): void {
  set_ui({ modelPicker: false });
}

function PickerDialog() {
  const current = useApp((s) => s.settings.openrouterModel);
  const [models, setModels] = useState<OpenRouterModel[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const [all_rows, setAllRows] = useState(false);
  const list = useRef<HTMLDivElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  useLayer(layer);

  useEffect(() => {
    let live = true;
    load_openrouter_models().then(
      (m) => live && setModels(m),
      (err) => live && setError(String(err)),
    );
    return () => {
      live = false;
    };
  }, []);

  const rows = useMemo(() => (models ? filter_models(models, query, fuzzy_score) : []), [models, query]);

  useEffect(() => {
    setAllRows(false);
    const frame = requestAnimationFrame(() => setAllRows(true));
    return () => cancelAnimationFrame(frame);
  }, [rows]);

  useLayoutEffect(() => {
    list.current?.querySelector(".picker-row.selected")?.scrollIntoView({ block: "nearest" });
  }, [selected]);

  const pick = (m: OpenRouterModel | undefined) => {
    if (!m) return;
    update_settings({ openrouterModel: m.id });
    close_picker();
  };

  const on_key = (e: React.KeyboardEvent) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      setSelected(Math.min(selected + 1, rows.length - 1));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setSelected(Math.max(selected - 1, 0));
    } else if (e.key === "Enter") {
      e.preventDefault();
      pick(rows[selected]);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close_picker();
    }
  };

  const shown = all_rows ? rows : rows.slice(0, FIRST_FRAME_ROWS);
  return (
    <div ref={layer} className="backdrop" onMouseDown={(e) => e.target === e.currentTarget && close_picker()}>
      <div className="dialog model-picker" role="dialog" aria-label="Choose an OpenRouter model" onKeyDown={on_key}>
        <h2>Choose an OpenRouter model</h2>
        <input
          autoFocus
          className="picker-search"
          value={query}
          placeholder="Search models: claude, gpt, gemini, qwen, deepseek…"
          onChange={(e) => {
            setQuery(e.target.value);
            setSelected(0);
          }}
        />
        <div className="picker-head">
          <span>Model</span>
          <span>Context</span>
          <span>Input / M</span>
          <span>Output / M</span>
        </div>
        <div className="picker-list" ref={list} role="listbox">
          {error !== null ? (
            <div className="picker-note error">{error}</div>
          ) : models === null ? (
            Array.from({ length: PLACEHOLDER_ROWS }, (_, i) => <div key={i} className="picker-row placeholder" />)
          ) : rows.length === 0 ? (
            <div className="picker-note">No models match “{query}”</div>
          ) : (
            shown.map((m, i) => (
              <div
                key={m.id}
                role="option"
                aria-selected={i === selected}
                data-id={m.id}
                className={`picker-row${i === selected ? " selected" : ""}`}
                onMouseEnter={() => setSelected(i)}
                onMouseDown={(e) => {
                  e.preventDefault();
                  pick(m);
                }}
              >
                <span className="picker-name">
                  <span>{m.name || m.id}</span>
                  <span className="muted">{m.id}</span>
                </span>
                <span>{context_text(m.context)}</span>
                <span>{price_text(m.promptPrice)}</span>
                <span>{price_text(m.completionPrice)}</span>
                <span className="picker-check">{m.id === current && <Check size={14} aria-label="Current" />}</span>
              </div>
            ))
          )}
        </div>
        <div className="picker-foot">
          <span>Prices from OpenRouter, in USD per million tokens</span>
          <span>{models ? `${models.length} models` : error === null ? "Loading…" : ""}</span>
        </div>
      </div>
    </div>
  );
}
