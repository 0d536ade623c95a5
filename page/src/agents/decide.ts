// Launch decisions that need no DOM: which provider and model an agent runs
// on, which agents the launcher lists, the second line of each entry, and the
// launcher's place in the window.
import type { Settings } from "../state/settings";
import type { AgentProfile } from "../state/types";

export type Provider = "account" | "openrouter" | "ollama";

const OPENROUTER_AGENTS = ["claude", "codex", "opencode"];
const LOCAL_AGENTS = ["claude", "codex", "opencode"];

export function can_run_on(agentId: string, provider: string): boolean {
  if (provider === "openrouter") return OPENROUTER_AGENTS.includes(agentId);
  if (provider === "ollama") return LOCAL_AGENTS.includes(agentId);
  return true;
}

export type ProviderChoice =
  | { kind: "run"; provider: Provider; model?: string }
  // A provider was chosen but no model for it is set.
  | { kind: "no_model"; provider: "openrouter" | "ollama" };

export function decide_provider(
  agentId: string,
  given: { provider?: string; model?: string },
  settings: Pick<Settings, "defaultProvider" | "openrouterModel" | "ollamaModel">,
): ProviderChoice {
  let provider = (given.provider || settings.defaultProvider || "account") as string;
  if (provider !== "openrouter" && provider !== "ollama") provider = "account";
  if (!can_run_on(agentId, provider)) provider = "account";
  if (provider === "account") return { kind: "run", provider: "account" };
  const model = given.model || (provider === "ollama" ? settings.ollamaModel : settings.openrouterModel);
  if (!model) return { kind: "no_model", provider: provider as "openrouter" | "ollama" };
  return { kind: "run", provider: provider as Provider, model };
}

// Installed agents in catalog order; with the show-all choice, or when none
// is installed, the others follow them.
export function launcher_agents(agents: AgentProfile[], showAll: boolean): { shown: AgentProfile[]; more: number } {
  const installed = agents.filter((a) => a.installed);
  const others = agents.filter((a) => !a.installed);
  const all = showAll || installed.length === 0;
  return { shown: all ? [...installed, ...others] : installed, more: !all ? others.length : 0 };
}

export function agent_second_line(agent: AgentProfile, provider: Provider, model: string): string {
  if (!agent.installed) return "Not installed · click to install";
  if (!can_run_on(agent.id, provider)) return provider === "ollama" ? "Can't run on local models" : "Not available on OpenRouter";
  if (provider === "account") return agent.command;
  if (model) return `on ${model}`;
  return provider === "ollama" ? "on a local model" : "on OpenRouter";
}

export const LAUNCHER_WIDTH = 360;
const LAUNCHER_TOP = 52;

// Room kept under the launcher (it ends above the status bar), and the least
// height it keeps: opened from a button low in the window it moves up.
const LAUNCHER_BOTTOM_GAP = 34;
const LAUNCHER_MIN_HEIGHT = 260;

export function launcher_position(
  x: number,
  y: number,
  windowWidth: number,
  windowHeight: number,
): { left: number; top: number; maxHeight: number } {
  const left = x === 0 ? Math.round((windowWidth - LAUNCHER_WIDTH) / 2) : Math.max(8, Math.min(x, windowWidth - LAUNCHER_WIDTH - 8));
  const wanted = y === 0 ? LAUNCHER_TOP : y;
  const top = Math.max(8, Math.min(wanted, windowHeight - LAUNCHER_BOTTOM_GAP - LAUNCHER_MIN_HEIGHT));
  return { left, top, maxHeight: Math.max(0, windowHeight - LAUNCHER_BOTTOM_GAP - top) };
}

export const AGENT_COLORS = new Map<string, string>(Object.entries({
  claude: "#e8845c",
  codex: "#a3a4ff",
  gemini: "#6aa6ff",
  antigravity: "#3ecf8e",
  opencode: "#d4d4d8",
  copilot: "#b99bff",
  cursor: "#d4d4d8",
  qwen: "#8794ff",
  pi: "#f6f6f6",
  amp: "#f34e3f",
  droid: "#f5a524",
  kimi: "#5b9dff",
  kiro: "#9f7aea",
  cline: "#d4d4d8",
  kilo: "#f8f675",
  auggie: "#3ecf8e",
  crush: "#ff6eb4",
  aider: "#4fd1c5",
  ollama: "#ededf0",
}));

export function agent_color(agentId: string): string {
  return AGENT_COLORS.get(agentId) ?? "#a1a1aa";
}
