// The OpenRouter key field of the onboarding's Connect step.
import { useState } from "react";
import { error_text, host_api } from "../host/host_api";
import type { OpenRouterStatus } from "../host/types";
import { show_toast } from "../state/toasts";

export const OPENROUTER_KEY_PREFIX = "sk-or-";
export const OPENROUTER_KEYS_URL = "https://openrouter.ai/keys";

// A typed key and its Connect action, shared by every place that asks for the
// key; the host trims and checks it.
export function useOpenRouterKeyEntry(onSaved: (s: OpenRouterStatus) => void) {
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
  return { key, setKey, saving, connect };
}

// The key field with its Connect button.
export function OpenRouterKeyForm({ onSaved }: { onSaved: (s: OpenRouterStatus) => void }) {
  const { key, setKey, saving, connect } = useOpenRouterKeyEntry(onSaved);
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

