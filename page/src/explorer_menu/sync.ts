// Keeps the file-manager menu in step with the setting and the installed
// agents, without rewriting it at every start: a signature of what was
// installed is kept in local storage.
import { error_text, host_api } from "../host/host_api";
import type { MenuAgent } from "../host/types";
import { getState } from "../state/app_state";
import type { AgentProfile } from "../state/types";
import { show_toast } from "../state/toasts";

export const SIGNATURE_KEY = "corvane.explorerSig";
export const MENU_ERROR = "Couldn't update the file-manager menu";

export function menu_agents(agents: AgentProfile[]): MenuAgent[] {
  return agents.filter((a) => a.installed).map((a) => ({ id: a.id, name: a.name }));
}

export function menu_signature(agents: MenuAgent[], version: string): string {
  return `${agents.map((a) => a.id).join(",")}|${version}`;
}

function stored_signature(): string | null {
  try {
    return localStorage.getItem(SIGNATURE_KEY);
  } catch {
    return null;
  }
}

function store_signature(sig: string): void {
  try {
    localStorage.setItem(SIGNATURE_KEY, sig);
  } catch {
    // without local storage the next start reinstalls; nothing breaks
  }
}

export async function sync_explorer_menu(forced: boolean): Promise<void> {
  let info;
  try {
    info = await host_api.appInfo();
  } catch {
    return;
  }
  // Development builds and side-by-side profiles leave the menu alone unless asked.
  if (!forced && !(info.isRelease && info.profile === null)) return;
  try {
    const status = await host_api.explorerStatus();
    if (!getState().settings.explorerMenu) {
      if (status.installed) await host_api.explorerRemove();
      return;
    }
    const agents = menu_agents(getState().profiles.agents);
    const sig = menu_signature(agents, info.version);
    if (!forced && status.installed && status.exeMatches && stored_signature() === sig) return;
    await host_api.explorerInstall(agents);
    store_signature(sig);
  } catch (err) {
    if (forced) show_toast(error_text(MENU_ERROR, err), "error");
  }
}
