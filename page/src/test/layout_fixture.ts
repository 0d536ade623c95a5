// Builds application states with spaces, tabs and panes for tests.
import { initial_state, setState } from "../state/app_state";
import type { AgentProfile, AppState, LayoutNode, Pane, Space, Tab } from "../state/types";

// A catalog agent whose command is its id.
export const agent_profile = (id: string, name: string, installed: boolean): AgentProfile => ({
  id,
  name,
  command: id,
  installed,
  path: installed ? `/bin/${id}` : null,
  installHint: "",
  resumeArgs: null,
});

export const leaf = (paneId: string): LayoutNode => ({ type: "leaf", paneId });
export const split = (id: string, dir: "row" | "col", a: LayoutNode, b: LayoutNode, ratio = 0.5): LayoutNode => ({
  type: "split",
  id,
  dir,
  ratio,
  a,
  b,
});

export function pane(id: string, tabId: string, spaceId: string, extra: Partial<Pane> = {}): Pane {
  return {
    id,
    tabId,
    spaceId,
    profileId: "bash",
    launchedAgent: false,
    cwd: `/work/${id}`,
    title: "",
    titleSpinning: false,
    state: "none",
    stateSince: 0,
    createdAt: 0,
    ...extra,
  };
}

export interface FixtureTab {
  id: string;
  root: LayoutNode;
  active?: string;
  zoomed?: boolean;
}

export interface FixtureSpace {
  id: string;
  path?: string;
  tabs?: FixtureTab[];
  active?: string;
  pinned?: boolean;
}

// One state update with the given spaces; panes are made for every leaf, with
// overrides by id. The first space is active, its active tab's pane focused.
export function load_layout(spacesIn: FixtureSpace[], panes: Record<string, Partial<Pane>> = {}, extra: Partial<AppState> = {}): void {
  const spaces: Space[] = [];
  const tabs: Tab[] = [];
  const built: Record<string, Pane> = {};
  spacesIn.forEach((sp, i) => {
    const own = sp.tabs ?? [];
    const space: Space = { id: sp.id, name: sp.id, path: sp.path ?? `/work/${sp.id}`, color: i };
    if (own.length) space.activeTabId = sp.active ?? own[0].id;
    if (sp.pinned) space.pinned = true;
    spaces.push(space);
    for (const t of own) {
      const ids: string[] = [];
      const walk = (n: LayoutNode): void => {
        if (n.type === "leaf") ids.push(n.paneId);
        else {
          walk(n.a);
          walk(n.b);
        }
      };
      walk(t.root);
      const tab: Tab = { id: t.id, spaceId: sp.id, root: t.root, activePaneId: t.active ?? ids[0] };
      if (t.zoomed) tab.zoomed = true;
      tabs.push(tab);
      for (const id of ids) built[id] = pane(id, t.id, sp.id, panes[id]);
    }
  });
  const first = spaces[0];
  const tab = tabs.find((t) => t.id === first?.activeTabId);
  const base = initial_state();
  setState(
    {
      ...base,
      ready: true,
      home: "/home/u",
      profiles: {
        shells: [
          { id: "zsh", name: "zsh", kind: "zsh", program: "/bin/zsh", args: [] },
          { id: "bash", name: "Bash", kind: "bash", program: "/bin/bash", args: [] },
        ],
        agents: [],
        editor: null,
      },
      spaces,
      tabs,
      panes: built,
      activeSpaceId: first?.id ?? "",
      focusedPaneId: tab?.activePaneId ?? null,
      ...extra,
    },
    true,
  );
}
