// The Models page: the OpenRouter key and default model, and where agents run
// by default. The local-model (Ollama) group plugs in beside these.
import { useEffect, useState } from "react";
import { error_text, host_api } from "../host/host_api";
import type { OpenRouterStatus } from "../host/types";
import { openUrl } from "../ipc";
import type { Provider } from "../settings/defaults";
import { update_settings } from "../settings/update";
import { getState, useApp } from "../state/app_state";
import { set_ui } from "../state/actions";
import { show_toast } from "../toasts/toasts";
import { Group, PageHead, Pill, Row, Segmented } from "./controls";

export const OPENROUTER_KEY_PREFIX = "sk-or-";
export const OPENROUTER_KEYS_URL = "https://openrouter.ai/keys";

export function usage_text(s: OpenRouterStatus): string | null {
  if (s.usage == null) return null;
  const used = `$${s.usage.toFixed(2)} used`;
  return s.limit == null ? used : `${used} of $${s.limit.toFixed(2)}`;
}

export function status_line(s: OpenRouterStatus): string {
  return [s.hint, s.label, usage_text(s), s.isFreeTier ? "free tier" : null, s.error].filter(Boolean).join(" · ");
}

// The key field with its Connect button; the host trims and checks the key.
export function OpenRouterKeyForm({ onSaved }: { onSaved: (s: OpenRouterStatus) => void }) {
  const [key, setKey] = useState("");
  const [saving, setSaving] = useState(false);
  const connect = async () => {
    if (key.trim() === "" || saving) return;
    setSaving(true);
    try {
      onSaved(await host_api.openrouterSetKey(key));
      setKey("");
      show_toast("OpenRouter connected", "success");
    } catch (err) {
      show_toast(error_text("Couldn't save the key", err), "error");
    } finally {
      setSaving(false);
    }
  };
  return (
    <>
      <input
        className="text-field wide"
        type="password"
        aria-label="OpenRouter API key"
        placeholder={`${OPENROUTER_KEY_PREFIX}…`}
        value={key}
        onChange={(e) => setKey(e.target.value)}
        onKeyDown={(e) => e.key === "Enter" && void connect()}
      />
      <button className="btn primary" disabled={key.trim() === "" || saving} onClick={() => void connect()}>
        Connect
      </button>
    </>
  );
}

function OpenRouterGroup({ status, setStatus }: { status: OpenRouterStatus | null; setStatus: (s: OpenRouterStatus | null) => void }) {
  const model = useApp((s) => s.settings.openrouterModel);
  const remove = async () => {
    try {
      await host_api.openrouterClearKey();
    } catch {
      return;
    }
    if (getState().settings.defaultProvider === "openrouter") update_settings({ defaultProvider: "account" });
    setStatus(await host_api.openrouterStatus().catch(() => null));
    show_toast("OpenRouter key removed", "success");
  };
  return (
    <Group
      title="OpenRouter"
      footer={
        <>
          Your key is stored in the system keyring. It is never written to a file and only goes to OpenRouter and the
          agent you start.{" "}
          <button className="link" onClick={() => void openUrl(OPENROUTER_KEYS_URL).catch(() => undefined)}>
            Get a key
          </button>
        </>
      }
    >
      {status?.configured ? (
        <Row label={status.valid ? "Connected" : "Key saved, but not working"} text={status_line(status)}>
          <Pill>{status.valid ? "Active" : "Check key"}</Pill>
          <button className="btn" onClick={() => void remove()}>
            Remove
          </button>
        </Row>
      ) : (
        <Row label="API key" text={`OpenRouter keys start with ${OPENROUTER_KEY_PREFIX}`}>
          <OpenRouterKeyForm onSaved={setStatus} />
        </Row>
      )}
      <Row label="Default model" text="Used when you start an agent on OpenRouter">
        <button className="chip" onClick={() => set_ui({ modelPicker: true })}>
          {model || "Choose a model"}
        </button>
      </Row>
    </Group>
  );
}

export function ModelsPage() {
  const [status, setStatus] = useState<OpenRouterStatus | null>(null);
  const provider = useApp((s) => s.settings.defaultProvider);
  useEffect(() => {
    host_api.openrouterStatus().then(setStatus, () => setStatus(null));
  }, []);
  const choose = (v: Provider) => {
    const s = getState().settings;
    if (v === "openrouter" && !status?.configured) return void show_toast("Connect OpenRouter first — Add your API key above.", "error");
    if (v === "ollama" && s.ollamaModel === "") return void show_toast("Pick a local model first — Use for agents, under Local models.", "error");
    update_settings({ defaultProvider: v });
  };
  return (
    <>
      <PageHead
        title="Models"
        text="Run Claude Code, Codex and OpenCode on any model through OpenRouter, on a local model through Ollama, or keep using each agent's own login."
      />
      <OpenRouterGroup status={status} setStatus={setStatus} />
      <Group title="Default">
        <Row label="Start agents on" text="Change it per session from New session → Run on">
          <Segmented<Provider>
            label="Start agents on"
            value={provider}
            options={[
              { value: "account", label: "Their own login" },
              { value: "openrouter", label: "OpenRouter" },
              { value: "ollama", label: "Local model" },
            ]}
            onChange={choose}
          />
        </Row>
      </Group>
    </>
  );
}
