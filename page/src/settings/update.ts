// update_settings is the only way the page changes settings.
import { plugins } from "../registry/plugins";
import { error_text, host_api } from "../host/host_api";
import { new_id } from "../layout/ids";
import { getState, setState } from "../state/app_state";
import { schedule_settings_save } from "../stores/savers";
import { show_toast } from "../state/toasts";
import { default_settings, type CustomAgent, type Settings } from "../state/settings";

export { flush_settings } from "../stores/savers";

export function update_settings(patch: Partial<Settings>): void {
  setState((s) => ({ settings: { ...s.settings, ...patch } }));
  plugins.apply_terminal_settings();
  schedule_settings_save();
  if (patch.customAgents !== undefined) void refresh_profiles(patch.customAgents);
  if (patch.clipboardHistory !== undefined) void host_api.clipboardWatch(patch.clipboardHistory);
  if (patch.explorerMenu !== undefined) void plugins.sync_explorer_menu(true);
}

// Re-detect shells and agents with the given custom agents, then keep the
// Explorer menu in step with the new agent list.
// A quiet refresh (one the user did not ask for) reports no failure.
export async function refresh_profiles(customAgents: CustomAgent[], quiet = false): Promise<void> {
  try {
    const profiles = await host_api.listProfiles(customAgents);
    if (JSON.stringify(profiles) !== JSON.stringify(getState().profiles)) setState({ profiles });
  } catch (err) {
    if (!quiet) show_toast(error_text("Couldn't detect shells", err), "error");
    return;
  }
  await plugins.sync_explorer_menu(false);
}

export function reset_settings(): void {
  update_settings(default_settings());
  show_toast("Settings reset", "success");
}

// The Agents page adds an entry only when both fields hold text after trimming.
export function add_custom_agent(name: string, command: string): boolean {
  const n = name.trim();
  const c = command.trim();
  if (!n || !c) return false;
  const agent: CustomAgent = { id: `custom-${new_id()}`, name: n, command: c };
  update_settings({ customAgents: [...getState().settings.customAgents, agent] });
  show_toast(`Added ${n}`, "success");
  return true;
}

export function remove_custom_agent(id: string): void {
  update_settings({ customAgents: getState().settings.customAgents.filter((a) => a.id !== id) });
}
