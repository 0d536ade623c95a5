// The "Models" settings section: the OpenRouter key and default model, local
// models through Ollama, where agents start by default, and which agents can
// run where. Each group is its own component so the settings dialog can lay
// them out.
import { useEffect, useState, type ReactNode } from "react";
import { host_api } from "../host/host_api";
import { OPENROUTER_KEY_PREFIX, OPENROUTER_KEYS_URL, useOpenRouterKeyEntry } from "../ui/OpenRouterKeyForm";
import type { OpenRouterStatus } from "../host/types";
import { AgentIcon } from "../ui/AgentIcon";
import { Segmented } from "../ui/Segmented";
import { can_run_on } from "../agents/decide";
import { plugins } from "../registry/plugins";
import { openUrl as open_url } from "../ipc/opener";
import { update_settings } from "../settings/update";
import { getState, useApp } from "../state/app_state";
import { set_ui } from "../state/actions";
import { show_toast } from "../state/toasts";
import { local_model_description, PULL_NAME, SUGGESTED_MODELS } from "../models/format";
import { refresh_ollama_status, useOllamaStatus } from "../models/ollama";
import { chat_with_model, pull_model } from "../models/ops";

const SECTION_POLL_MS = 4000;
const START_BUSY_MS = 4000;
const OLLAMA_SEARCH_URL = "https://ollama.com/search?c=tools";

function Group({ title, children, footer }: { title: string; children: ReactNode; footer?: ReactNode }) {
  return (
    <section className="models-group" aria-label={title}>
      <h3>{title}</h3>
      <div className="models-rows">{children}</div>
      {footer && <div className="models-footer">{footer}</div>}
    </section>
  );
}

function Row({ title, description, children, current }: { title: ReactNode; description?: ReactNode; children?: ReactNode; current?: boolean }) {
  return (
    <div className={`models-row${current ? " current" : ""}`}>
      <div className="models-row-text">
        <div className="models-row-title">{title}</div>
        {description && <div className="models-row-desc">{description}</div>}
      </div>
      {children && <div className="models-row-controls">{children}</div>}
    </div>
  );
}

function Pill({ children }: { children: ReactNode }) {
  return <span className="models-pill">{children}</span>;
}

export function usage_text(st: OpenRouterStatus): string {
  if (st.usage === null || st.usage === undefined) return "";
  const used = `$${st.usage.toFixed(2)} used`;
  return st.limit === null || st.limit === undefined ? used : `${used} of $${st.limit.toFixed(2)}`;
}

export function status_description(st: OpenRouterStatus): string {
  return [st.hint, st.label, usage_text(st), st.isFreeTier ? "free tier" : "", st.error ?? ""].filter(Boolean).join(" · ");
}

export function OpenRouterGroup({ status, onStatus }: { status: OpenRouterStatus | null; onStatus: (s: OpenRouterStatus | null) => void }) {
  const model = useApp((s) => s.settings.openrouterModel);
  const { key, setKey, saving, connect } = useOpenRouterKeyEntry(onStatus);
  const remove = async () => {
    try {
      await host_api.openrouterClearKey();
    } catch {
      return;
    }
    if (getState().settings.defaultProvider === "openrouter") update_settings({ defaultProvider: "account" });
    onStatus(await host_api.openrouterStatus().catch(() => null));
    show_toast("OpenRouter key removed", "success");
  };
  return (
    <Group
      title="OpenRouter"
      footer={
        <>
          Your key is stored in the desktop keyring (Secret Service). It is never written to a file and only goes to OpenRouter and the agent that
          is started.{" "}
          <a href="#" onClick={(e) => (e.preventDefault(), void open_url(OPENROUTER_KEYS_URL).catch(() => undefined))}>
            Get a key
          </a>
        </>
      }
    >
      {status?.configured ? (
        <Row title={status.valid ? "Connected" : "Key saved, but not working"} description={status_description(status)}>
          <Pill>{status.valid ? "Active" : "Check key"}</Pill>
          <button type="button" className="btn" onClick={() => void remove()}>
            Remove
          </button>
        </Row>
      ) : (
        <Row title="API key" description={`OpenRouter keys start with ${OPENROUTER_KEY_PREFIX}`}>
          <input
            type="password"
            className="models-key"
            aria-label="OpenRouter API key"
            placeholder={`${OPENROUTER_KEY_PREFIX}…`}
            value={key}
            onChange={(e) => setKey(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && void connect()}
          />
          <button type="button" className="btn primary" disabled={key.trim() === "" || saving} onClick={() => void connect()}>
            Connect
          </button>
        </Row>
      )}
      <Row title="Default model" description="Used when you start an agent on OpenRouter">
        <button type="button" className="model-chip" onClick={() => set_ui({ modelPicker: true })}>
          {model || "Choose a model"}
        </button>
      </Row>
    </Group>
  );
}

export function LocalModelsGroup() {
  const status = useOllamaStatus(SECTION_POLL_MS);
  const chosen = useApp((s) => s.settings.ollamaModel);
  const [starting, setStarting] = useState(false);
  const [pull, setPull] = useState("");
  const pull_ok = PULL_NAME.test(pull.trim());
  const start = async () => {
    setStarting(true);
    setTimeout(() => setStarting(false), START_BUSY_MS);
    try {
      await host_api.ollamaStart();
      show_toast("Starting Ollama — It takes a few seconds.", "success");
      void refresh_ollama_status();
    } catch (err) {
      show_toast(String(err), "error");
    }
  };
  const do_pull = () => {
    if (pull_ok) pull_model(pull.trim());
  };
  let body: ReactNode;
  if (!status) body = <Row title="Looking for Ollama…" />;
  else if (!status.installed)
    body = (
      <Row title="Ollama isn't installed" description="Corvane runs Ollama's official install script in a new tab.">
        <button
          type="button"
          className="btn"
          onClick={() => {
            set_ui({ settings: false, settingsSection: undefined });
            plugins.install_agent("ollama");
          }}
        >
          Install Ollama
        </button>
      </Row>
    );
  else if (!status.running)
    body = (
      <Row title="Ollama is installed, but not running" description={<code>{status.path}</code>}>
        <button type="button" className="btn" disabled={starting} onClick={() => void start()}>
          {starting ? "Starting…" : "Start Ollama"}
        </button>
      </Row>
    );
  else {
    const n = status.models.length;
    const local = new Set(status.models.map((m) => m.name));
    body = (
      <>
        <Row title="Ollama is running" description={`v${status.version ?? ""} · ${n} model${n === 1 ? "" : "s"} · localhost:11434`}>
          <Pill>Running</Pill>
        </Row>
        {status.models.map((m) => (
          <Row key={m.name} title={<code>{m.name}</code>} description={local_model_description(m)} current={m.name === chosen}>
            <button type="button" className="btn" onClick={() => chat_with_model(m.name)}>
              Chat
            </button>
            {m.name === chosen ? (
              <Pill>Default</Pill>
            ) : (
              <button type="button" className="btn" onClick={() => update_settings({ ollamaModel: m.name })}>
                Use for agents
              </button>
            )}
          </Row>
        ))}
        <Row title="Pull a model" description="Downloads it in a new tab. Any model name from Ollama's online library works.">
          <input
            className="models-pull"
            aria-label="Model to pull"
            placeholder="e.g. qwen3-coder:30b"
            value={pull}
            onChange={(e) => setPull(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && do_pull()}
          />
          <button type="button" className="btn" disabled={!pull_ok} onClick={do_pull}>
            Pull
          </button>
        </Row>
        <div className="models-suggested">
          {SUGGESTED_MODELS.filter((m) => !local.has(m.name)).map((m) => (
            <button key={m.name} type="button" className="model-chip" title={m.note} onClick={() => pull_model(m.name)}>
              {m.name}
            </button>
          ))}
        </div>
      </>
    );
  }
  return (
    <Group
      title="Local models (Ollama)"
      footer={
        <>
          Runs Claude Code, Codex and OpenCode on a model on this PC, with no API key, through Ollama. Coding agents want a large context window and a
          strong GPU; small models may struggle with tools.{" "}
          <a href="#" onClick={(e) => (e.preventDefault(), void open_url(OLLAMA_SEARCH_URL).catch(() => undefined))}>
            Browse models
          </a>
        </>
      }
    >
      {body}
    </Group>
  );
}

const DEFAULT_CHOICES = [
  { value: "account", label: "Their own login" },
  { value: "openrouter", label: "OpenRouter" },
  { value: "ollama", label: "Local model" },
];

export function DefaultProviderGroup({ status }: { status: OpenRouterStatus | null }) {
  const provider = useApp((s) => s.settings.defaultProvider);
  const choose = (v: string) => {
    if (v === "openrouter" && !status?.configured) return void show_toast("Connect OpenRouter first — Add your API key above.", "error");
    if (v === "ollama" && getState().settings.ollamaModel === "")
      return void show_toast("Pick a local model first — Use for agents, under Local models.", "error");
    update_settings({ defaultProvider: v as typeof provider });
  };
  return (
    <Group title="Default">
      <Row title="Start agents on" description="Change it per session from New session → Run on">
        <Segmented label="Start agents on" options={DEFAULT_CHOICES} value={provider} onChange={choose} />
      </Row>
    </Group>
  );
}

export function SupportedAgentsGroup() {
  const agents = useApp((s) => s.profiles.agents);
  return (
    <Group title="Supported agents">
      {agents
        .filter((a) => !a.id.startsWith("custom") && a.id !== "ollama")
        .map((a) => (
          <Row key={a.id} title={<span className="models-agent"><AgentIcon agentId={a.id} /> {a.name}</span>}>
            {can_run_on(a.id, "openrouter") || can_run_on(a.id, "ollama") ? (
              <>
                {can_run_on(a.id, "openrouter") && <Pill>OpenRouter</Pill>}
                {can_run_on(a.id, "ollama") && <Pill>Local models</Pill>}
              </>
            ) : (
              <Pill>Own login only</Pill>
            )}
          </Row>
        ))}
    </Group>
  );
}

// The whole section, for the settings dialog's "models" entry.
export function ModelsSection() {
  const [status, setStatus] = useState<OpenRouterStatus | null>(null);
  useEffect(() => {
    host_api.openrouterStatus().then(setStatus, () => setStatus(null));
  }, []);
  return (
    <div className="models-section">
      <h2>Models</h2>
      <p className="models-intro">
        Run Claude Code, Codex and OpenCode on any model through OpenRouter, on a local model through Ollama, or keep using each agent's own login.
      </p>
      <OpenRouterGroup status={status} onStatus={setStatus} />
      <LocalModelsGroup />
      <DefaultProviderGroup status={status} />
      <SupportedAgentsGroup />
    </div>
  );
}
