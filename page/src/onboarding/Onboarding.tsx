import { Check } from "lucide-react";
import { AgentIcon } from "../ui/AgentIcon";
import { useEffect, useRef, useState } from "react";
import { plugins } from "../registry/plugins";
import { host_api } from "../host/host_api";
import type { OpenRouterStatus } from "../host/types";
import { openUrl } from "../ipc/opener";
import { pick_folder_space } from "../layout/ops";
import { OpenRouterKeyForm, OPENROUTER_KEYS_URL } from "../ui/OpenRouterKeyForm";
import { update_settings } from "../settings/update";
import { getState, useApp, useAppShallow } from "../state/app_state";
import { active_space, set_ui } from "../state/actions";
import { Toggle } from "../ui/controls";
import { ThemeCard } from "../ui/ThemeCard";
import { THEMES, theme_by_id } from "../themes/themes";
import type { Settings } from "../state/settings";
import { useLayer } from "../ui/layer";

const STEPS = ["Welcome", "Look", "Connect"] as const;
export const ONBOARDING_THEMES = [
  "corvane-ink",
  "tokyo-night",
  "catppuccin-mocha",
  "dracula",
  "github-dark",
  "rose-pine",
  "kanagawa",
  "gruvbox-dark",
  "catppuccin-latte",
];

export function finish_onboarding(follow_up?: () => void): void {
  host_api.appInfo().then((info) => update_settings({ lastSeenVersion: info.version }), () => undefined);
  update_settings({ onboarded: true });
  set_ui({ onboarding: false });
  const pane = getState().focusedPaneId;
  if (pane) setTimeout(() => plugins.focus_terminal(pane), 0);
  follow_up?.();
}

function launch(agentId: string): void {
  const space = active_space(getState());
  if (space) plugins.launch_agent(space.id, agentId, space.path);
}

function Welcome() {
  const agents = useAppShallow((s) => s.profiles.agents.filter((a) => !a.id.startsWith("custom")));
  const shells = useApp((s) => s.profiles.shells);
  return (
    <div className="onboarding-step">
      <div className="onboarding-logo">❯_</div>
      <h2>Welcome to Corvane</h2>
      <p>The terminal for running coding agents on Linux. Run several side by side, see which one needs you, and review what they changed.</p>
      <h3>Found on this computer</h3>
      <div className="onboarding-agents">
        {agents.map((a) => (
          <div className="onboarding-agent" key={a.id}>
            <AgentIcon agentId={a.id} size={14} />
            <span className="name">{a.name}</span>
            {a.installed ? (
              <span className="ready">
                <Check size={12} /> Ready
              </span>
            ) : (
              <>
                <span className="muted">Not installed</span>
                <button className="btn" onClick={() => finish_onboarding(() => launch(a.id))}>
                  Install
                </button>
              </>
            )}
          </div>
        ))}
      </div>
      <p className="muted">
        {shells.length} shells detected: {shells.map((s) => s.name).join(" · ")}
      </p>
    </div>
  );
}

function Look() {
  return (
    <div className="onboarding-step">
      <h2>Pick a look</h2>
      <p>
        The whole app takes on the theme's colours. Change it any time in Settings → Appearance; there are {THEMES.length} themes.
      </p>
      <div className="theme-grid">
        {ONBOARDING_THEMES.map((id) => (
          <ThemeCard key={id} theme={theme_by_id(id)} credit={false} />
        ))}
      </div>
    </div>
  );
}

function SettingSwitch({ setting, title, text }: { setting: keyof Settings & ("explorerMenu" | "notifications" | "clipboardHistory" | "autoCheckpoint"); title: string; text: string }) {
  const on = useApp((s) => s.settings[setting]);
  return (
    <div className="settings-row">
      <div className="settings-label">
        <div>{title}</div>
        <div className="settings-text">{text}</div>
      </div>
      <Toggle on={on} label={title} onChange={() => update_settings({ [setting]: !on })} />
    </div>
  );
}

function Connect() {
  const names = useAppShallow((s) => s.profiles.agents.filter((a) => a.installed).map((a) => a.name));
  const [status, setStatus] = useState<OpenRouterStatus | null>(null);
  useEffect(() => {
    host_api.openrouterStatus().then(setStatus, () => undefined);
  }, []);
  const menu_text = names.length
    ? `Right-click any folder → Open in Corvane → ${names.slice(0, 3).join(", ")}, or a terminal`
    : "Right-click any folder → Open in Corvane, to start a terminal there";
  return (
    <div className="onboarding-step">
      <h2>Connect Corvane to your desktop</h2>
      <p>All optional. Everything stays on this PC.</p>
      <div className="settings-rows">
        <SettingSwitch setting="explorerMenu" title="“Open in Corvane” in your file manager" text={menu_text} />
        <SettingSwitch setting="notifications" title="Notify me when an agent needs input" text="Only for agents you aren't looking at" />
        <SettingSwitch
          setting="clipboardHistory"
          title="Clipboard history"
          text="Reuse anything you copied with Ctrl+Shift+H. Secrets are never stored."
        />
        <SettingSwitch
          setting="autoCheckpoint"
          title="Checkpoint before agents start"
          text="A restorable git snapshot each time an agent starts in a repo"
        />
      </div>
      <h3>
        OpenRouter <span className="muted">· optional</span>
      </h3>
      {status?.valid ? (
        <p>
          Connected · Key {status.hint}
          {status.usage != null && ` · $${status.usage.toFixed(2)} used`}
        </p>
      ) : (
        <>
          <p>Run Claude Code, Codex and OpenCode on any model</p>
          <p className="muted">
            Your key is stored in the system keyring, never in a file.{" "}
            <button className="link" onClick={() => void openUrl(OPENROUTER_KEYS_URL).catch(() => undefined)}>
              Get a key
            </button>
          </p>
          <div className="custom-agent-form">
            <OpenRouterKeyForm onSaved={setStatus} />
          </div>
        </>
      )}
    </div>
  );
}

function OnboardingDialog() {
  const [step, setStep] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  useLayer(layer);
  const first = useApp((s) => s.profiles.agents.find((a) => a.installed));
  const last = step === STEPS.length - 1;
  return (
    <div ref={layer} className="backdrop settings-backdrop">
      <div className="onboarding" role="dialog" aria-label="Welcome to Corvane" tabIndex={-1} ref={box} data-autofocus>
        <header className="onboarding-head">
          <div className="onboarding-progress">
            {STEPS.map((s, i) => (
              <span key={s} className={i <= step ? "lit" : ""} />
            ))}
          </div>
          <div className="onboarding-steps">
            <span>
              Step {step + 1} of 3 · {STEPS[step]}
            </span>
            <button className="link" onClick={() => finish_onboarding()}>
              Skip setup
            </button>
          </div>
        </header>
        <div className="onboarding-body">
          {step === 0 && <Welcome />}
          {step === 1 && <Look />}
          {step === 2 && <Connect />}
        </div>
        <footer className="dialog-buttons">
          {step > 0 && (
            <button className="btn" onClick={() => setStep(step - 1)}>
              Back
            </button>
          )}
          {!last && (
            <button className="btn primary" onClick={() => setStep(step + 1)}>
              Continue
            </button>
          )}
          {last && (
            <>
              <button className="btn" onClick={() => finish_onboarding(() => void pick_folder_space())}>
                Open a project…
              </button>
              {first ? (
                <button className="btn primary" onClick={() => finish_onboarding(() => launch(first.id))}>
                  Start {first.name}
                </button>
              ) : (
                <button className="btn primary" onClick={() => finish_onboarding()}>
                  Continue
                </button>
              )}
            </>
          )}
        </footer>
      </div>
    </div>
  );
}

export function Onboarding() {
  const open = useApp((s) => s.ui.onboarding);
  return open ? <OnboardingDialog /> : null;
}
