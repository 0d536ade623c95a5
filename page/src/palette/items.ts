// The command palette's list, built each time it opens, and its filtering.
import { plugins } from "../registry/plugins";
import { shortcut_table } from "../keys/shortcuts";
import { activate_space, new_pane, rename_space, rename_tab, reveal_pane } from "../layout/ops";
import { refresh_profiles } from "../settings/update";
import { getState } from "../state/app_state";
import { active_space, active_tab, agent_name, set_ui } from "../state/actions";
import type { AppState } from "../state/types";
import { STATUS_LABELS, strip_title_marks } from "../status/labels";
import { fuzzy_score } from "../ui/fuzzy";

export type PaletteGroup = "Agents" | "Start" | "Spaces" | "Commands";
export type PaletteIcon = "agent" | "start" | "provider" | "shell" | "worktree" | "space" | "command";

export interface PaletteItem {
  group: PaletteGroup;
  label: string;
  detail?: string;
  keys?: string;
  icon: PaletteIcon;
  run: () => void;
}

export const GROUP_ORDER: readonly PaletteGroup[] = ["Agents", "Start", "Spaces", "Commands"];
const OPENROUTER_AGENTS = ["claude", "codex", "opencode"];
const MAX_RESULTS = 50;

export function palette_items(s: AppState = getState()): PaletteItem[] {
  const items: PaletteItem[] = [];
  const space_name = (id: string) => s.spaces.find((sp) => sp.id === id)?.name ?? "";

  for (const pane of Object.values(s.panes)) {
    if (pane.agentId === undefined) continue;
    const name = agent_name(s, pane) ?? pane.agentId;
    items.push({
      group: "Agents",
      label: strip_title_marks(pane.title) || name,
      detail: `${name} · ${space_name(pane.spaceId)} · ${STATUS_LABELS[pane.state] || "Idle"}`,
      icon: "agent",
      run: () => reveal_pane(pane.id),
    });
  }

  const launch = (agentId: string, provider?: string) => () => {
    const target = active_space(getState());
    if (target) plugins.launch_agent(target.id, agentId, target.path, provider ? { provider } : undefined);
  };
  const agents = s.profiles.agents;
  for (const agent of agents) {
    const item: PaletteItem = { group: "Start", label: `New ${agent.name} session`, icon: "start", run: launch(agent.id) };
    if (!agent.installed) item.detail = "Not installed";
    items.push(item);
  }
  for (const agent of agents.filter((a) => a.installed && OPENROUTER_AGENTS.includes(a.id))) {
    items.push({
      group: "Start",
      label: `New ${agent.name} on OpenRouter`,
      detail: s.settings.openrouterModel || "choose a model",
      icon: "provider",
      run: launch(agent.id, "openrouter"),
    });
  }
  for (const shell of s.profiles.shells) {
    items.push({
      group: "Start",
      label: `New ${shell.name} tab`,
      icon: "shell",
      run: () => void new_pane({ where: "tab", profileId: shell.id }),
    });
  }
  for (const agent of agents.filter((a) => a.installed)) {
    items.push({
      group: "Start",
      label: `New ${agent.name} in a git worktree…`,
      icon: "worktree",
      run: () => plugins.launch_agent_in_worktree(agent.id),
    });
  }

  for (const sp of s.spaces) {
    items.push({ group: "Spaces", label: sp.name, detail: sp.path, icon: "space", run: () => activate_space(sp.id) });
  }

  const seen = new Set<string>();
  for (const entry of shortcut_table) {
    if (seen.has(entry.label)) continue;
    seen.add(entry.label);
    items.push({
      group: "Commands",
      label: entry.label,
      keys: entry.keys,
      icon: "command",
      run: () => entry.run(getState().focusedPaneId ?? undefined),
    });
  }
  const command = (label: string, run: () => void): PaletteItem => ({ group: "Commands", label, icon: "command", run });
  items.push(
    command("Re-detect shells and agents", () => void refresh_profiles(getState().settings.customAgents)),
    command("Run diagnostics", () => set_ui({ diagnostics: true, settings: false })),
    command("Rename current tab…", () => {
      const tab = active_tab(getState());
      if (tab) rename_tab(tab.id);
    }),
    command("Rename current space…", () => {
      const current = active_space(getState());
      if (current) rename_space(current.id);
    }),
    command("Restart current pane", () => {
      const id = getState().focusedPaneId;
      if (id) plugins.restart_pane(id);
    }),
  );
  return items;
}

export interface PaletteRow {
  item: PaletteItem;
  // The group heading drawn before this row, when one is.
  heading?: PaletteGroup;
}

// Without a query: every item by group, with headings. With one: items that
// match, best first (ties keep list order), at most 50, no headings.
export function filter_palette(items: PaletteItem[], query: string): PaletteRow[] {
  if (query === "") {
    const rows: PaletteRow[] = [];
    for (const group of GROUP_ORDER) {
      items
        .filter((i) => i.group === group)
        .forEach((item, n) => rows.push(n === 0 ? { item, heading: group } : { item }));
    }
    return rows;
  }
  return items
    .map((item, order) => ({ item, order, score: fuzzy_score(query, `${item.label} ${item.detail ?? ""}`) }))
    .filter((r) => r.score >= 0)
    .sort((x, y) => y.score - x.score || x.order - y.order)
    .slice(0, MAX_RESULTS)
    .map(({ item }) => ({ item }));
}
