// The launcher's local-model chip: the chosen Ollama model and a menu of the
// local ones.
import { useState } from "react";
import { update_settings } from "../settings/update";
import { useApp } from "../state/app_state";
import { set_ui } from "../state/actions";
import { model_size } from "../models/format";
import { useOllamaStatus } from "../models/ollama";

const CHIP_POLL_MS = 8000;

export function LocalModelChip() {
  const status = useOllamaStatus(CHIP_POLL_MS);
  const chosen = useApp((s) => s.settings.ollamaModel);
  const [open, setOpen] = useState(false);
  const label = chosen || (status && !status.running ? "Ollama isn't running" : "Choose model");
  const to_settings = () => set_ui({ launcher: null, settings: true, settingsSection: "models" });
  const models = status?.models ?? [];
  const manage = !status || !status.installed ? "Install Ollama…" : status.running ? "Manage local models…" : "Start Ollama…";
  return (
    <span className="model-chip-wrap">
      <button type="button" className="model-chip" aria-haspopup="menu" onClick={() => setOpen(!open)}>
        {label}
      </button>
      {open && (
        <div className="launcher-submenu context-menu" role="menu">
          {models.map((m) => (
            <button
              key={m.name}
              type="button"
              role="menuitem"
              className="menu-item"
              onClick={() => {
                update_settings({ ollamaModel: m.name });
                setOpen(false);
              }}
            >
              <span>{m.name}</span>
              <span className="hint">{m.name === chosen ? "Current" : model_size(m.size)}</span>
            </button>
          ))}
          {models.length > 0 && <div className="menu-sep" />}
          <button type="button" role="menuitem" className="menu-item" onClick={to_settings}>
            <span>{manage}</span>
          </button>
        </div>
      )}
    </span>
  );
}
