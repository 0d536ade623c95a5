// Model list loading and the tab that runs an Ollama command.
import { host_api } from "../host/host_api";
import type { OpenRouterModel } from "../host/types";
import { new_pane } from "../layout/ops";
import { set_ui } from "../state/actions";
import { sort_models } from "./format";

let cached: OpenRouterModel[] | null = null;

// Fetched once per page life; a failure is not kept, so the next opening
// tries again.
export async function load_openrouter_models(): Promise<OpenRouterModel[]> {
  if (cached) return cached;
  const models = sort_models(await host_api.openrouterModels());
  cached = models;
  return models;
}

export function open_command_tab(tabName: string, command: string): string {
  set_ui({ settings: false, settingsSection: undefined, launcher: null });
  return new_pane({ where: "tab", tabName, typeText: `${command}\r` });
}

export function pull_model(name: string): string {
  return open_command_tab(`Pull ${name}`, `ollama pull ${name}`);
}

export function chat_with_model(name: string): string {
  return open_command_tab(name, `ollama run ${name}`);
}
