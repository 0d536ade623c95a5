// The setup checks: each one's result from the host's answers.
import type { ExplorerStatus, OpenRouterStatus } from "../host/types";

export type CheckStatus = "pending" | "running" | "pass" | "warn" | "fail";

export interface Check {
  id: string;
  label: string;
  status: CheckStatus;
  detail?: string;
  fix?: string;
}

// The host's diagnostics answer, with the Linux facts beside the shared ones.
export interface DiagnosticsFacts {
  git: string | null;
  webview: string | null;
  configDir: string;
  configWritable: boolean;
  pty?: boolean;
  sandbox?: boolean;
  keyring?: boolean;
  clipboard?: boolean;
  notifications?: boolean;
}

export interface Inputs {
  shells: string[];
  agents: string[];
  diagnostics: DiagnosticsFacts | null;
  explorer: ExplorerStatus | null;
  openrouter: OpenRouterStatus | null;
}

export const CHECKS: [string, string][] = [
  ["shells", "Shells"],
  ["agents", "Coding agents"],
  ["git", "Git"],
  ["conpty", "Pseudo terminals"],
  ["webview", "WebKitGTK"],
  ["keyring", "System keyring"],
  ["config", "Settings folder"],
  ["clipboard", "Clipboard"],
  ["notifications", "Notifications"],
  ["explorer", "File manager menu"],
  ["openrouter", "OpenRouter"],
];

type Result = Pick<Check, "status" | "detail" | "fix">;

const pass = (detail?: string): Result => ({ status: "pass", detail });

export function check_result(id: string, x: Inputs): Result {
  const d = x.diagnostics;
  switch (id) {
    case "shells":
      return x.shells.length > 0
        ? pass(x.shells.join(", "))
        : { status: "fail", detail: "none found", fix: "Install bash or zsh, then run this again" };
    case "agents":
      return x.agents.length > 0
        ? pass(x.agents.join(", "))
        : { status: "warn", detail: "none on PATH", fix: "Install one (New session shows how), then open a new tab" };
    case "git":
      return d?.git
        ? pass(d.git)
        : { status: "warn", detail: "not found", fix: "Install git (apt install git): Changes and checkpoints need it" };
    case "conpty":
      return d?.pty
        ? pass("available (/dev/ptmx)")
        : { status: "fail", detail: "can't open /dev/ptmx", fix: "Mount devpts on /dev/pts and make /dev/ptmx readable and writable" };
    case "webview":
      if (!d?.webview) return { status: "fail", detail: "version unknown", fix: "Install or repair libwebkit2gtk-4.1" };
      return d.sandbox === false
        ? {
            status: "warn",
            detail: `${d.webview} · sandbox off`,
            fix: "Allow unprivileged user namespaces so bubblewrap can sandbox the web view",
          }
        : pass(`${d.webview} · sandboxed`);
    case "keyring":
      return d?.keyring
        ? pass("Secret Service reachable")
        : {
            status: "fail",
            detail: "no Secret Service on the session bus",
            fix: "Install and start gnome-keyring (or another Secret Service): API keys are kept there",
          };
    case "config":
      return d?.configWritable
        ? pass(d.configDir)
        : {
            status: "fail",
            detail: d ? `can't write to ${d.configDir}` : "unknown",
            fix: "Check that the folder exists and isn't read-only",
          };
    case "clipboard":
      return d?.clipboard
        ? pass("X11 clipboard")
        : { status: "warn", detail: "no display to reach", fix: "Run Corvane in an X11 session (or under XWayland)" };
    case "notifications":
      return d?.notifications
        ? pass("notification service running")
        : {
            status: "warn",
            detail: "no notification service",
            fix: "Start your desktop's notification daemon to be told when an agent needs you",
          };
    case "explorer":
      if (!x.explorer?.installed) return pass("off (optional)");
      return x.explorer.exeMatches
        ? pass("on")
        : { status: "warn", detail: "points to another Corvane build", fix: "Settings → Integrations: turn the menu off and on" };
    case "openrouter": {
      const o = x.openrouter;
      if (!o?.configured) return pass("not set (optional)");
      if (o.valid) return pass(o.label ? `key works · ${o.label}` : "key works");
      return { status: "warn", detail: o.error || "key rejected", fix: "Settings → Models: paste a new key" };
    }
  }
  return pass();
}

export function fresh_checks(): Check[] {
  return CHECKS.map(([id, label]) => ({ id, label, status: "pending" }));
}

export function summary(checks: Check[]): { running: boolean; done: number; passed: number; warnings: number; failed: number } {
  const count = (s: CheckStatus) => checks.filter((c) => c.status === s).length;
  return {
    running: checks.some((c) => c.status === "pending" || c.status === "running"),
    done: checks.filter((c) => c.status !== "pending").length,
    passed: count("pass"),
    warnings: count("warn"),
    failed: count("fail"),
  };
}

export const STEP_PAUSE_MS = 90;

export type HostFacts = Pick<Inputs, "diagnostics" | "explorer" | "openrouter">;

export interface RunDeps {
  // What the page knows itself: the detected shells and agents.
  local(): Pick<Inputs, "shells" | "agents">;
  // The host's answers, each null when its call failed.
  host(): Promise<HostFacts>;
  wait(ms: number): Promise<void>;
}

// Checks answered from what the page knows; the others wait for the host.
const LOCAL_CHECKS = new Set(["shells", "agents"]);

// Runs every check in order and publishes a fresh copy of the list after
// each change. The checks that need the host stay pending until it answers.
export async function run_checks(publish: (checks: Check[]) => void, deps: RunDeps): Promise<void> {
  let checks = fresh_checks();
  const set = (i: number, patch: Partial<Check>) => {
    checks = checks.map((c, j) => (j === i ? { ...c, ...patch } : c));
    publish(checks);
  };
  publish(checks);
  const answer = deps.host();
  let x: Inputs = { ...deps.local(), diagnostics: null, explorer: null, openrouter: null };
  let answered = false;
  for (let i = 0; i < checks.length; i++) {
    if (!answered && !LOCAL_CHECKS.has(checks[i].id)) {
      x = { ...x, ...(await answer) };
      answered = true;
    }
    set(i, { status: "running" });
    set(i, check_result(checks[i].id, x));
    if (i < checks.length - 1) await deps.wait(STEP_PAUSE_MS);
  }
}
