// The "session" store document: what a restart keeps of the layout, how a
// snapshot is taken, and how a stored document is checked and rebuilt.
import { base_name } from "../layout/spaces";
import { clamp_ratio, leaf_panes } from "../layout/tree";
import type { LayoutNode, Pane, Space, Tab } from "../state/layout_types";

export interface SavedTab {
  id: string;
  spaceId: string;
  name?: string;
  root: LayoutNode;
  activePaneId: string;
}

export interface SavedPane {
  id: string;
  tabId: string;
  spaceId: string;
  profileId: string;
  agentId?: string;
  launchedAgent: boolean;
  cwd: string;
  provider?: string;
  model?: string;
  sessionId?: string;
  used?: boolean;
}

// A stored document that could not be restored in full, carried inside every
// later save so that it is never overwritten.
export interface SetAside {
  at: number;
  document: unknown;
}

export interface SessionStore {
  version: 1;
  activeSpaceId: string;
  spaces: Space[];
  tabs: SavedTab[];
  panes: SavedPane[];
  setAside?: SetAside;
}

// The part of the application state the session is made of.
export interface LayoutState {
  activeSpaceId: string;
  spaces: Space[];
  tabs: Tab[];
  panes: Record<string, Pane>;
}

export interface RestoredLayout extends LayoutState {
  focusedPaneId: string | null;
}

export function session_signature(state: LayoutState): string {
  const spaces = state.spaces
    .map((s) => `${s.id}${s.name}${s.activeTabId ?? ""}${s.pinned ? "^p" : ""}${s.collapsed ? "^c" : ""}`)
    .join(",");
  const tabs = state.tabs.map((t) => `${t.id}${t.name ?? ""}${JSON.stringify(t.root)}`).join(",");
  const panes = Object.values(state.panes)
    // Whether a pane resumes its conversation is saved at once: a quit
    // right after a quick answer must not lose it.
    .map((p) => `${p.id}${p.cwd}${p.agentId ?? ""}${p.used ? "^u" : ""}${p.sessionId ? `^${p.sessionId}` : ""}`)
    .join(",");
  return [state.activeSpaceId, spaces, tabs, panes].join("|");
}

// A conversation two panes claim is neither's: both start fresh rather than
// one showing the other's. The number of launched agents claiming each.
function claimed_conversations(panes: Record<string, Pane>): Map<string, number> {
  const claims = new Map<string, number>();
  for (const p of Object.values(panes))
    if (p.launchedAgent && p.sessionId !== undefined) claims.set(p.sessionId, (claims.get(p.sessionId) ?? 0) + 1);
  return claims;
}

// The launched agents given a task that a restore starts on a new
// conversation: their own is not known, or resuming is off.
export function starting_anew(panes: Record<string, Pane>, resumeAgents: boolean): Pane[] {
  const claims = claimed_conversations(panes);
  return Object.values(panes).filter(
    (p) => p.launchedAgent && p.used === true && !(resumeAgents && p.sessionId !== undefined && claims.get(p.sessionId) === 1),
  );
}

export function session_snapshot(state: LayoutState, setAside?: SetAside): SessionStore {
  const tabs = state.tabs.map((t): SavedTab => {
    const saved: SavedTab = { id: t.id, spaceId: t.spaceId, root: t.root, activePaneId: t.activePaneId };
    if (t.name !== undefined) saved.name = t.name;
    return saved;
  });
  const claims = claimed_conversations(state.panes);
  const panes = Object.values(state.panes).map((p): SavedPane => {
    const saved: SavedPane = {
      id: p.id,
      tabId: p.tabId,
      spaceId: p.spaceId,
      profileId: p.profileId,
      launchedAgent: p.launchedAgent,
      cwd: p.cwd,
    };
    // An agent the user started by hand in a shell comes back as the shell.
    if (p.launchedAgent) {
      if (p.agentId !== undefined) saved.agentId = p.agentId;
      if (p.provider !== undefined) saved.provider = p.provider;
      if (p.model !== undefined) saved.model = p.model;
      if (p.sessionId !== undefined && claims.get(p.sessionId) === 1) saved.sessionId = p.sessionId;
    }
    if (p.used !== undefined) saved.used = p.used;
    return saved;
  });
  const doc: SessionStore = { version: 1, activeSpaceId: state.activeSpaceId, spaces: state.spaces, tabs, panes };
  if (setAside) doc.setAside = setAside;
  return doc;
}

type Obj = Record<string, unknown>;

const is_obj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const is_text = (v: unknown): v is string => typeof v === "string";
const opt_text = (v: unknown): string | undefined => (is_text(v) ? v : undefined);

function read_space(v: unknown, index: number): Space | null {
  if (!is_obj(v) || !is_text(v.id) || v.id === "" || !is_text(v.path)) return null;
  const space: Space = {
    id: v.id,
    name: is_text(v.name) ? v.name : base_name(v.path),
    path: v.path,
    color: typeof v.color === "number" && Number.isInteger(v.color) && v.color >= 0 ? v.color : index,
  };
  if (is_text(v.activeTabId)) space.activeTabId = v.activeTabId;
  if (v.pinned === true) space.pinned = true;
  if (v.collapsed === true) space.collapsed = true;
  return space;
}

// A tree read from outside: null unless every node has its proper shape.
function read_node(v: unknown, depth = 0): LayoutNode | null {
  if (!is_obj(v) || depth > 64) return null;
  if (v.type === "leaf") return is_text(v.paneId) ? { type: "leaf", paneId: v.paneId } : null;
  if (v.type !== "split" || !is_text(v.id) || (v.dir !== "row" && v.dir !== "col")) return null;
  if (typeof v.ratio !== "number" || !Number.isFinite(v.ratio)) return null;
  const a = read_node(v.a, depth + 1);
  const b = read_node(v.b, depth + 1);
  if (!a || !b) return null;
  return { type: "split", id: v.id, dir: v.dir, ratio: clamp_ratio(v.ratio), a, b };
}

function read_pane(v: unknown): SavedPane | null {
  if (!is_obj(v) || !is_text(v.id) || v.id === "" || !is_text(v.profileId) || !is_text(v.cwd)) return null;
  const launchedAgent = v.launchedAgent === true;
  const pane: SavedPane = {
    id: v.id,
    tabId: is_text(v.tabId) ? v.tabId : "",
    spaceId: is_text(v.spaceId) ? v.spaceId : "",
    profileId: v.profileId,
    launchedAgent,
    cwd: v.cwd,
  };
  if (launchedAgent) {
    const agentId = opt_text(v.agentId);
    if (agentId === undefined) return null;
    pane.agentId = agentId;
    if (is_text(v.provider)) pane.provider = v.provider;
    if (is_text(v.model)) pane.model = v.model;
    if (is_text(v.sessionId)) pane.sessionId = v.sessionId;
  }
  if (typeof v.used === "boolean") pane.used = v.used;
  return pane;
}

export interface RestoreOutcome {
  layout: RestoredLayout | null;
  // The stored document when something of it could not be restored.
  setAside?: SetAside;
}

// Rebuilds the layout from a stored document. A document of another version,
// without spaces or of the wrong shape gives no layout; parts that do not fit
// (tabs naming missing panes, broken trees, panes in no tab) are dropped. In
// both cases the document itself is handed back to be kept aside.
export function restore_document(doc: unknown, resumeAgents: boolean, now: number): RestoreOutcome {
  if (doc === null || doc === undefined) return { layout: null };
  const aside = (): SetAside => ({ at: now, document: doc });
  if (!is_obj(doc) || doc.version !== 1 || !Array.isArray(doc.spaces) || doc.spaces.length === 0) {
    return { layout: null, setAside: aside() };
  }
  if (!Array.isArray(doc.tabs) || !Array.isArray(doc.panes)) return { layout: null, setAside: aside() };
  let dropped = false;

  const spaces: Space[] = [];
  for (const [i, raw] of doc.spaces.entries()) {
    const space = read_space(raw, i);
    if (!space || spaces.some((s) => s.id === space.id)) dropped = true;
    else spaces.push(space);
  }
  if (spaces.length === 0) return { layout: null, setAside: aside() };

  const saved = new Map<string, SavedPane>();
  for (const raw of doc.panes) {
    const pane = read_pane(raw);
    if (!pane || saved.has(pane.id)) dropped = true;
    else saved.set(pane.id, pane);
  }

  const tabs: Tab[] = [];
  const placed = new Map<string, Tab>();
  for (const raw of doc.tabs) {
    const root = is_obj(raw) ? read_node(raw.root) : null;
    const tab = is_obj(raw) && root && is_text(raw.id) && is_text(raw.spaceId) ? { raw, root } : null;
    const ids = tab ? leaf_panes(tab.root) : [];
    const ok =
      tab &&
      !tabs.some((t) => t.id === tab.raw.id) &&
      spaces.some((s) => s.id === tab.raw.spaceId) &&
      new Set(ids).size === ids.length &&
      ids.every((id) => saved.has(id) && !placed.has(id));
    if (!ok || !tab) {
      dropped = true;
      continue;
    }
    const activePaneId = is_text(tab.raw.activePaneId) && ids.includes(tab.raw.activePaneId) ? tab.raw.activePaneId : ids[0];
    const built: Tab = { id: tab.raw.id as string, spaceId: tab.raw.spaceId as string, root: tab.root, activePaneId };
    if (is_text(tab.raw.name)) built.name = tab.raw.name;
    tabs.push(built);
    for (const id of ids) placed.set(id, built);
  }

  const panes: Record<string, Pane> = {};
  for (const p of saved.values()) {
    const tab = placed.get(p.id);
    if (!tab) {
      dropped = true;
      continue;
    }
    const pane: Pane = {
      ...p,
      // The tree that holds the pane decides where it lives.
      tabId: tab.id,
      spaceId: tab.spaceId,
      title: "",
      titleSpinning: false,
      state: p.launchedAgent ? "idle" : "none",
      stateSince: now,
      createdAt: now,
      // Only a conversation of the pane's own is resumed.
      resume: resumeAgents && p.launchedAgent && p.used === true && p.sessionId !== undefined,
    };
    panes[p.id] = pane;
  }

  const ordered = [...spaces.filter((s) => s.pinned), ...spaces.filter((s) => !s.pinned)].map((s) => {
    const own = tabs.filter((t) => t.spaceId === s.id);
    const activeTabId = own.some((t) => t.id === s.activeTabId) ? s.activeTabId : own[0]?.id;
    const next: Space = { ...s };
    if (activeTabId === undefined) delete next.activeTabId;
    else next.activeTabId = activeTabId;
    return next;
  });
  const active = ordered.find((s) => s.id === doc.activeSpaceId) ?? ordered[0];
  const activeTab = tabs.find((t) => t.id === active.activeTabId);

  const layout: RestoredLayout = {
    spaces: ordered,
    tabs,
    panes,
    activeSpaceId: active.id,
    focusedPaneId: activeTab ? activeTab.activePaneId : null,
  };
  if (dropped) return { layout, setAside: aside() };
  // A document kept aside earlier travels on with the restored one.
  const earlier = doc.setAside;
  return { layout, setAside: is_obj(earlier) ? (earlier as unknown as SetAside) : undefined };
}
