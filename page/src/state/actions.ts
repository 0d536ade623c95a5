// Small functions over the state store. Nested records are copied and merged,
// never changed in place.
import { getState, setState } from "./app_state";
import type { AppState, GitInfo, MenuRecord, Pane, PromptRecord, ShellProfile, Space, Tab, UiState } from "./types";

export function set_ui(patch: Partial<UiState>): void {
  setState((s) => ({ ui: { ...s.ui, ...patch } }));
}

export function close_transient(): void {
  set_ui({ launcher: null, palette: false, menu: null, clipPicker: false, peek: null });
}

export function update_pane(id: string, patch: Partial<Pane>): void {
  setState((s) => {
    const pane = s.panes[id];
    if (!pane) return s;
    const keys = Object.keys(patch) as (keyof Pane)[];
    if (keys.every((k) => Object.is(pane[k], patch[k]))) return s;
    return { panes: { ...s.panes, [id]: { ...pane, ...patch } } };
  });
}

export function update_tab(id: string, patch: Partial<Tab>): void {
  setState((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, ...patch } : t)) }));
}

export function update_space(id: string, patch: Partial<Space>): void {
  setState((s) => ({ spaces: s.spaces.map((sp) => (sp.id === id ? { ...sp, ...patch } : sp)) }));
}

export function active_space(s: AppState): Space | undefined {
  return s.spaces.find((sp) => sp.id === s.activeSpaceId);
}

export function active_tab(s: AppState): Tab | undefined {
  const space = active_space(s);
  if (!space?.activeTabId) return undefined;
  return s.tabs.find((t) => t.id === space.activeTabId && t.spaceId === space.id);
}

// The repository record of a space: stored under the space's id.
export function space_git(s: AppState, spaceId: string | undefined): GitInfo | undefined {
  return spaceId === undefined ? undefined : s.git[spaceId];
}

export function tabs_of_space(s: AppState, spaceId: string): Tab[] {
  return s.tabs.filter((t) => t.spaceId === spaceId);
}

export function agent_name(s: AppState, pane: Pane): string | undefined {
  if (!pane.agentId) return undefined;
  return s.profiles.agents.find((a) => a.id === pane.agentId)?.name ?? pane.agentId;
}

export function shell_profile(s: AppState, pane: Pane): ShellProfile | undefined {
  return s.profiles.shells.find((sh) => sh.id === pane.profileId);
}

const FLASH_MS = 1400;
let flash_counter = 0;

export function flash_pane(paneId: string, text: string): void {
  const id = ++flash_counter;
  set_ui({ flash: { paneId, text, id } });
  setTimeout(() => {
    if (getState().ui.flash?.id === id) set_ui({ flash: null });
  }, FLASH_MS);
}

export function open_prompt(prompt: PromptRecord): void {
  set_ui({ prompt });
}

export function open_menu(menu: MenuRecord): void {
  set_ui({ menu });
}
