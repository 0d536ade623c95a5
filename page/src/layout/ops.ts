// Operations on spaces, tabs and panes. Each reads the state at call time and
// changes it through the store's merge rule; ids that name nothing do nothing.
import { plugins, type NewPaneOptions } from "../registry/plugins";
import { refresh_git_info } from "./git_poll";
import { error_text } from "../host/host_api";
import { openDialog } from "../ipc/dialog";
import { getState, setState } from "../state/app_state";
import { active_space, active_tab, close_transient, set_ui, tabs_of_space, update_space, update_tab } from "../state/actions";
import type { AppState, Pane, PromptRecord, Space, Tab } from "../state/types";
import { show_toast } from "../state/toasts";
import { new_id } from "./ids";
import { base_name, move_space_order, same_folder, toggle_pin_order } from "./spaces";
import { has_leaf, leaf_panes, neighbour_pane, nudge_split, remove_leaf, resize_step, split_leaf } from "./tree";
import type { Direction, LayoutSplit } from "../state/layout_types";
import { cell_size, layout_sizes, min_pane_size, ratio_bounds, split_refusal } from "./pane_size";

export type { NewPaneOptions };

const TYPE_TEXT_POLL_MS = 100;
const TYPE_TEXT_DELAY_MS = 700;
const TYPE_TEXT_GIVE_UP_MS = 30_000;

function next_frame(fn: () => void): void {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => fn());
  else setTimeout(fn, 0);
}

export function focus_later(): void {
  next_frame(() => {
    const id = getState().focusedPaneId;
    if (id) plugins.focus_terminal(id);
    plugins.settle_visible_panes();
  });
}

function ask(prompt: PromptRecord): void {
  set_ui({ prompt });
}

function close_overview(): void {
  if (getState().ui.overview) set_ui({ overview: false });
}

function is_busy_agent(p: Pane): boolean {
  return p.agentId !== undefined && (p.state === "working" || p.state === "needs_you");
}

// Shells: the user's chosen default when it exists, else the first detected
// one (the login shell). Agents start through the user's shell as well.
export function default_shell(s: AppState = getState()): string {
  const shells = s.profiles.shells;
  const chosen = s.settings.defaultProfile;
  if (chosen && shells.some((sh) => sh.id === chosen)) return chosen;
  return agent_shell(s);
}

export function agent_shell(s: AppState = getState()): string {
  return s.profiles.shells[0]?.id ?? "sh";
}

// ---------------------------------------------------------------- spaces

export function open_space(path: string, name?: string): Space {
  const s = getState();
  const existing = s.spaces.find((sp) => same_folder(sp.path, path));
  if (existing) {
    activate_space(existing.id);
    return existing;
  }
  const space: Space = { id: new_id(), name: name || base_name(path), path, color: s.spaces.length };
  setState({ spaces: [...s.spaces, space], activeSpaceId: space.id, focusedPaneId: null });
  void refresh_git_info(space.id);
  return space;
}

export async function pick_folder_space(): Promise<void> {
  let path: string | string[] | null;
  try {
    path = await openDialog({ directory: true, multiple: false, title: "Open a folder as a space" });
  } catch (err) {
    show_toast(error_text("Couldn't open the folder dialog", err), "error");
    return;
  }
  if (typeof path !== "string" || path === "") return;
  const space = open_space(path);
  if (tabs_of_space(getState(), space.id).length === 0) new_pane({ spaceId: space.id, where: "tab" });
}

export function activate_space(spaceId: string): void {
  const s = getState();
  const space = s.spaces.find((sp) => sp.id === spaceId);
  if (!space) return;
  close_overview();
  const own = tabs_of_space(s, spaceId);
  const tab = own.find((t) => t.id === space.activeTabId) ?? own[0];
  setState((cur) => ({
    activeSpaceId: spaceId,
    focusedPaneId: tab ? tab.activePaneId : null,
    spaces:
      tab && tab.id !== space.activeTabId
        ? cur.spaces.map((sp) => (sp.id === spaceId ? { ...sp, activeTabId: tab.id } : sp))
        : cur.spaces,
  }));
  focus_later();
}

export function cycle_space(delta: number): void {
  const s = getState();
  const n = s.spaces.length;
  if (n < 2) return;
  const at = s.spaces.findIndex((sp) => sp.id === s.activeSpaceId);
  activate_space(s.spaces[(((at + delta) % n) + n) % n].id);
}

export function toggle_pin(spaceId: string): void {
  setState((s) => ({ spaces: toggle_pin_order(s.spaces, spaceId) }));
}

export function move_space(spaceId: string, pinned: boolean, targetId: string | null, after: boolean): void {
  setState((s) => ({ spaces: move_space_order(s.spaces, spaceId, pinned, targetId, after) }));
}

export function toggle_space_fold(spaceId: string, value?: boolean): void {
  const space = getState().spaces.find((sp) => sp.id === spaceId);
  if (space) update_space(spaceId, { collapsed: value ?? !space.collapsed });
}

export function fold_all_spaces(value: boolean): void {
  setState((s) => ({
    spaces: s.spaces.map((sp) => (!sp.pinned && !!sp.collapsed !== value ? { ...sp, collapsed: value } : sp)),
  }));
}

export function rename_space(spaceId: string): void {
  const space = getState().spaces.find((sp) => sp.id === spaceId);
  if (!space) return;
  ask({
    title: "Rename space",
    initial: space.name,
    confirmOnly: false,
    confirmLabel: "Rename",
    onSubmit: (text) => {
      const name = text.trim();
      if (name) update_space(spaceId, { name });
    },
  });
}

export function remove_space(spaceId: string): void {
  if (!getState().spaces.some((sp) => sp.id === spaceId)) return;
  // Files with unsaved edits in the space's code view are asked about first.
  plugins.confirm_unsaved_code(spaceId, () => ask_remove_space(spaceId));
}

function ask_remove_space(spaceId: string): void {
  const s = getState();
  const space = s.spaces.find((sp) => sp.id === spaceId);
  if (!space) return;
  const count = tabs_of_space(s, spaceId).length;
  if (count === 0) {
    drop_space(spaceId);
    return;
  }
  ask({
    title: `Remove “${space.name}”?`,
    message: `This closes ${count} ${count === 1 ? "tab" : "tabs"} and ends their processes. Files on disk are not touched.`,
    confirmOnly: true,
    danger: true,
    confirmLabel: "Remove space",
    onSubmit: () => drop_space(spaceId),
  });
}

function drop_space(spaceId: string): void {
  const s = getState();
  if (!s.spaces.some((sp) => sp.id === spaceId)) return;
  const gone = new Set(Object.values(s.panes).filter((p) => p.spaceId === spaceId).map((p) => p.id));
  for (const id of gone) end_pane(id);
  const wasActive = s.activeSpaceId === spaceId;
  plugins.forget_code_view(spaceId);
  setState((cur) => ({
    spaces: cur.spaces.filter((sp) => sp.id !== spaceId),
    tabs: cur.tabs.filter((t) => t.spaceId !== spaceId),
    panes: Object.fromEntries(Object.entries(cur.panes).filter(([id]) => !gone.has(id))),
    focusedPaneId: cur.focusedPaneId && gone.has(cur.focusedPaneId) ? null : cur.focusedPaneId,
  }));
  const left = getState().spaces;
  if (left.length === 0) {
    const home = open_space(getState().home, "Home");
    new_pane({ spaceId: home.id, where: "tab" });
  } else if (wasActive) {
    activate_space(left[0].id);
  }
}

// ---------------------------------------------------------------- panes

export function new_pane(options: NewPaneOptions): string {
  const s = getState();
  const space = options.spaceId ? s.spaces.find((sp) => sp.id === options.spaceId) : active_space(s);
  if (!space) return "";
  const agent = options.agentId !== undefined;
  const focused = s.focusedPaneId ? s.panes[s.focusedPaneId] : undefined;
  const cwd = options.cwd ?? (focused && focused.spaceId === space.id && !agent ? focused.cwd : space.path);
  const where = options.where ?? "tab";
  const current = s.tabs.find((t) => t.id === space.activeTabId && t.spaceId === space.id);
  const paneId = new_id();

  let tabs: Tab[];
  let tabId: string;
  if (where === "tab" || !current) {
    const tab: Tab = { id: new_id(), spaceId: space.id, root: { type: "leaf", paneId }, activePaneId: paneId };
    if (options.tabName !== undefined) tab.name = options.tabName;
    const at = current ? s.tabs.indexOf(current) + 1 : s.tabs.length;
    tabs = [...s.tabs.slice(0, at), tab, ...s.tabs.slice(at)];
    tabId = tab.id;
  } else {
    const leaves = leaf_panes(current.root);
    const target =
      options.targetPaneId && leaves.includes(options.targetPaneId)
        ? options.targetPaneId
        : leaves.includes(current.activePaneId)
          ? current.activePaneId
          : leaves[leaves.length - 1];
    const root = split_leaf(current.root, target, paneId, where === "right" ? "row" : "col");
    tabs = s.tabs.map((t) => (t.id === current.id ? { ...t, root, activePaneId: paneId, zoomed: false } : t));
    tabId = current.id;
  }

  const now = Date.now();
  const pane: Pane = {
    id: paneId,
    tabId,
    spaceId: space.id,
    profileId: agent ? agent_shell(s) : (options.profileId ?? default_shell(s)),
    launchedAgent: agent,
    cwd,
    title: "",
    titleSpinning: false,
    state: agent ? "idle" : "none",
    stateSince: now,
    createdAt: now,
  };
  if (agent) pane.agentId = options.agentId;
  if (options.resume !== undefined) pane.resume = options.resume;
  if (agent && options.provider !== undefined && options.provider !== "account") {
    pane.provider = options.provider;
    if (options.model !== undefined) pane.model = options.model;
  }
  if (options.installAgent !== undefined) pane.installAgent = options.installAgent;

  setState((cur) => ({
    tabs,
    panes: { ...cur.panes, [paneId]: pane },
    spaces: cur.spaces.map((sp) => (sp.id === space.id ? { ...sp, activeTabId: tabId } : sp)),
    activeSpaceId: space.id,
    focusedPaneId: paneId,
  }));
  close_transient();
  if (options.typeText !== undefined) type_when_started(paneId, options.typeText);
  focus_later();
  return paneId;
}

// Types the text once the pane's process runs; a pane that ends first or is
// not started within 30 s gets nothing.
function type_when_started(paneId: string, text: string): void {
  const look = () => {
    const pane = getState().panes[paneId];
    if (!pane || pane.exited !== undefined) return;
    if (pane.ptyId !== undefined) {
      setTimeout(() => plugins.type_into_pane(paneId, text), TYPE_TEXT_DELAY_MS);
      return;
    }
    if (Date.now() - pane.createdAt >= TYPE_TEXT_GIVE_UP_MS) return;
    setTimeout(look, TYPE_TEXT_POLL_MS);
  };
  setTimeout(look, TYPE_TEXT_POLL_MS);
}

// The sizes of the active tab's panes and splits as drawn now, with the
// least size of a pane; null while no tab is drawn.
function drawn_sizes(tab: Tab, s: AppState = getState()) {
  const area = plugins.tab_area();
  if (!area || active_tab(s)?.id !== tab.id) return null;
  const min = min_pane_size(cell_size(s.settings));
  return { min, ...layout_sizes(tab.root, area, min) };
}

// A split always starts a shell, in the focused pane's folder. A pane too
// small to halve is left whole, and the user is told why.
export function split_focused(direction: "right" | "down"): string {
  const s = getState();
  const focused = s.focusedPaneId ? s.panes[s.focusedPaneId] : undefined;
  if (!focused) return new_pane({ where: "tab" });
  const tab = s.tabs.find((t) => t.id === focused.tabId);
  const drawn = tab && drawn_sizes(tab, s);
  const box = drawn?.panes.get(focused.id);
  const refusal = drawn && box ? split_refusal(box, direction, drawn.min) : null;
  if (refusal) {
    show_toast(refusal);
    return "";
  }
  return new_pane({
    spaceId: focused.spaceId,
    where: direction,
    targetPaneId: focused.id,
    cwd: focused.cwd,
    profileId: focused.launchedAgent ? default_shell(s) : focused.profileId,
  });
}

// Ends the pane's terminal, process and status records.
function end_pane(paneId: string): void {
  plugins.dispose_terminal(paneId);
  plugins.forget_pane_status(paneId);
}

export function dispose_pane(paneId: string): void {
  if (!getState().panes[paneId]) return;
  end_pane(paneId);
  setState((s) => {
    const { [paneId]: _gone, ...panes } = s.panes;
    return { panes };
  });
}

export function close_pane(paneId: string, force = false): void {
  const s = getState();
  const pane = s.panes[paneId];
  if (!pane) return;
  if (!force && is_busy_agent(pane)) {
    ask({
      title: "Close this agent?",
      message:
        pane.state === "needs_you"
          ? "It's waiting for your input. Closing the pane ends the agent and any processes it started."
          : "It's still working. Closing the pane ends the agent and any processes it started.",
      confirmOnly: true,
      danger: true,
      confirmLabel: "Close",
      onSubmit: () => close_pane(paneId, true),
    });
    return;
  }
  const tab = s.tabs.find((t) => t.id === pane.tabId);
  dispose_pane(paneId);
  if (!tab) return;
  const root = remove_leaf(tab.root, paneId);
  if (!root) {
    remove_tab(tab.id);
    return;
  }
  const activePaneId = tab.activePaneId === paneId ? leaf_panes(root).at(-1)! : tab.activePaneId;
  setState((cur) => ({
    tabs: cur.tabs.map((t) => (t.id === tab.id ? { ...t, root, activePaneId, zoomed: false } : t)),
    focusedPaneId: cur.focusedPaneId === paneId || cur.focusedPaneId === null ? activePaneId : cur.focusedPaneId,
  }));
  focus_later();
}

export function remove_tab(tabId: string): void {
  const s = getState();
  const tab = s.tabs.find((t) => t.id === tabId);
  if (!tab) return;
  const own = tabs_of_space(s, tab.spaceId);
  const at = own.indexOf(tab);
  const neighbour = own[at + 1] ?? own[at - 1];
  const space = s.spaces.find((sp) => sp.id === tab.spaceId);
  const wasActiveTab = space?.activeTabId === tabId;
  setState((cur) => {
    const next: Partial<AppState> = { tabs: cur.tabs.filter((t) => t.id !== tabId) };
    if (wasActiveTab) {
      next.spaces = cur.spaces.map((sp) => {
        if (sp.id !== tab.spaceId) return sp;
        const { activeTabId: _old, ...rest } = sp;
        return neighbour ? { ...rest, activeTabId: neighbour.id } : rest;
      });
      if (cur.activeSpaceId === tab.spaceId) next.focusedPaneId = neighbour ? neighbour.activePaneId : null;
    }
    return next;
  });
  focus_later();
}

export function close_tab(tabId: string, force = false): void {
  const s = getState();
  const tab = s.tabs.find((t) => t.id === tabId);
  if (!tab) return;
  const ids = leaf_panes(tab.root);
  const busy = ids.filter((id) => s.panes[id] && is_busy_agent(s.panes[id])).length;
  if (!force && busy > 0) {
    ask({
      title: "Close this tab?",
      message: busy === 1 ? "1 agent is still working here." : `${busy} agents are still working here.`,
      confirmOnly: true,
      danger: true,
      confirmLabel: "Close tab",
      onSubmit: () => close_tab(tabId, true),
    });
    return;
  }
  for (const id of ids) dispose_pane(id);
  remove_tab(tabId);
}

export function reveal_pane(paneId: string): void {
  const s = getState();
  const pane = s.panes[paneId];
  const tab = pane && s.tabs.find((t) => t.id === pane.tabId);
  if (!pane || !tab) return;
  close_overview();
  const zoomed = !!tab.zoomed && tab.activePaneId === paneId;
  setState((cur) => ({
    activeSpaceId: pane.spaceId,
    focusedPaneId: paneId,
    spaces: cur.spaces.map((sp) => (sp.id === pane.spaceId ? { ...sp, activeTabId: tab.id } : sp)),
    tabs: cur.tabs.map((t) => (t.id === tab.id ? { ...t, activePaneId: paneId, zoomed } : t)),
  }));
  focus_later();
}

export function focus_pane(paneId: string): void {
  const s = getState();
  const pane = s.panes[paneId];
  if (!pane) return;
  const tab = s.tabs.find((t) => t.id === pane.tabId);
  if (s.focusedPaneId !== paneId) setState({ focusedPaneId: paneId });
  if (tab && tab.activePaneId !== paneId) update_tab(tab.id, { activePaneId: paneId });
  plugins.refresh_pane_status(paneId);
}

export function activate_tab(tabId: string): void {
  const tab = getState().tabs.find((t) => t.id === tabId);
  if (!tab) return;
  close_overview();
  setState((cur) => ({
    activeSpaceId: tab.spaceId,
    focusedPaneId: tab.activePaneId,
    spaces: cur.spaces.map((sp) => (sp.id === tab.spaceId ? { ...sp, activeTabId: tabId } : sp)),
  }));
  focus_later();
}

export function cycle_tab(delta: number): void {
  const s = getState();
  const own = tabs_of_space(s, s.activeSpaceId);
  if (own.length < 2) return;
  const at = own.findIndex((t) => t.id === active_space(s)?.activeTabId);
  activate_tab(own[(((at + delta) % own.length) + own.length) % own.length].id);
}

export function goto_tab(n: number): void {
  const s = getState();
  const own = tabs_of_space(s, s.activeSpaceId);
  const tab = n === 9 ? own[own.length - 1] : own[n - 1];
  if (tab) activate_tab(tab.id);
}

export function move_focus(direction: Direction): void {
  const s = getState();
  const tab = active_tab(s);
  if (!tab || !s.focusedPaneId) return;
  const next = neighbour_pane(tab.root, s.focusedPaneId, direction);
  if (next) reveal_pane(next);
}

export function resize_focused(direction: Direction): void {
  const s = getState();
  const tab = active_tab(s);
  if (!tab || !s.focusedPaneId || !has_leaf(tab.root, s.focusedPaneId)) return;
  const { axis, delta } = resize_step(direction);
  const drawn = drawn_sizes(tab, s);
  const bounds = (split: LayoutSplit) => {
    const length = drawn?.splits.get(split.id);
    return drawn && length ? ratio_bounds(split, length, drawn.min) : null;
  };
  const root = nudge_split(tab.root, s.focusedPaneId, axis, delta, bounds);
  if (root !== tab.root) update_tab(tab.id, { root });
}

export function toggle_zoom(): void {
  const tab = active_tab(getState());
  if (!tab || leaf_panes(tab.root).length < 2) return;
  update_tab(tab.id, { zoomed: !tab.zoomed });
  focus_later();
}

export function rename_tab(tabId: string): void {
  const tab = getState().tabs.find((t) => t.id === tabId);
  if (!tab) return;
  ask({
    title: "Rename tab",
    initial: tab.name ?? "",
    placeholder: "Leave empty to follow the agent's task",
    confirmOnly: false,
    confirmLabel: "Rename",
    onSubmit: (text) => {
      const name = text.trim();
      setState((s) => ({
        tabs: s.tabs.map((t) => {
          if (t.id !== tabId) return t;
          const { name: _old, ...rest } = t;
          return name ? { ...rest, name } : rest;
        }),
      }));
    },
  });
}

// Right click in a terminal: paste when set up so and nothing is selected,
// else the pane menu.
export function open_pane_menu(paneId: string, x: number, y: number): void {
  const s = getState();
  if (!s.panes[paneId]) return;
  const selected = plugins.has_selection(paneId);
  if (s.settings.rightClickPaste && !selected) {
    plugins.paste_into_pane(paneId);
    return;
  }
  focus_pane(paneId);
  set_ui({
    menu: {
      x,
      y,
      paneId,
      items: [
        { label: "Copy", shortcut: "Copy selection (otherwise interrupt)", disabled: !selected, action: () => void plugins.copy_selection(paneId) },
        { label: "Paste", shortcut: "Paste text or screenshot", action: () => plugins.paste_into_pane(paneId) },
        { label: "Paste from history…", shortcut: "Paste from clipboard history", action: () => set_ui({ clipPicker: true }) },
        { label: "Send a prompt…", shortcut: "Toggle prompt composer", action: () => set_ui({ composer: true }) },
        { label: "", separator: true },
        { label: "Split right", shortcut: "Split right", action: () => (reveal_pane(paneId), split_focused("right")) },
        { label: "Split down", shortcut: "Split down", action: () => (reveal_pane(paneId), split_focused("down")) },
        { label: "Find…", shortcut: "Find in terminal", action: () => open_find(paneId) },
        { label: "", separator: true },
        { label: "Clear", shortcut: "Clear terminal", action: () => plugins.clear_terminal(paneId) },
        { label: "Restart", action: () => plugins.restart_pane(paneId) },
        { label: "Close pane", shortcut: "Close pane", danger: true, action: () => close_pane(paneId) },
      ],
    },
  });
}

export function open_find(paneId: string): void {
  if (getState().panes[paneId]) set_ui({ search: paneId });
}
