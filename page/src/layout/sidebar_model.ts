// What the sidebar and the tab strip show, derived from the state alone.
import { leaf_panes } from "./tree";
import { tilde } from "./paths";
import type { Pane, PaneStatus, Space, Tab } from "../state/layout_types";
import { STATUS_LABELS, strip_title_marks } from "../status/labels";
import { top_status } from "../status/rank";

export interface SpaceSummary {
  needs: number;
  working: number;
  agents: number;
  shells: number;
}

export function space_summary(panes: Iterable<Pane>, spaceId: string): SpaceSummary {
  const sum: SpaceSummary = { needs: 0, working: 0, agents: 0, shells: 0 };
  for (const p of panes) {
    if (p.spaceId !== spaceId) continue;
    if (p.agentId === undefined) {
      sum.shells++;
      continue;
    }
    sum.agents++;
    if (p.state === "needs_you") sum.needs++;
    else if (p.state === "working") sum.working++;
  }
  return sum;
}

// The mark at the end of a space row: the waiting count, else a working dot
// (with the count when more than one works), else the agent count, else the
// shell count, else nothing.
export type SummaryTrail =
  | { kind: "needs"; count: number }
  | { kind: "working"; count: number | null }
  | { kind: "agents"; count: number }
  | { kind: "shells"; count: number }
  | null;

export function summary_trail(sum: SpaceSummary): SummaryTrail {
  if (sum.needs > 0) return { kind: "needs", count: sum.needs };
  if (sum.working > 0) return { kind: "working", count: sum.working > 1 ? sum.working : null };
  if (sum.agents > 0) return { kind: "agents", count: sum.agents };
  if (sum.shells > 0) return { kind: "shells", count: sum.shells };
  return null;
}

export function show_pinned_section(spaces: Space[], dragging: boolean): boolean {
  return dragging || spaces.length >= 3 || spaces.some((s) => s.pinned);
}

// Agent panes of a space, oldest first.
export function agent_lane(panes: Iterable<Pane>, spaceId: string): string[] {
  return [...panes]
    .filter((p) => p.spaceId === spaceId && p.agentId !== undefined)
    .sort((a, b) => a.createdAt - b.createdAt)
    .map((p) => p.id);
}

// A pane's task as the views show it: its title without spinner marks, or
// the agent's name when the title is empty or says just that.
export function pane_title(title: string, agentName: string): string {
  const task = strip_title_marks(title);
  return task === "" || task === agentName ? agentName : task;
}

// An agent pane's label: the agent's name, with the terminal's title beside
// it when the title says more.
export function agent_pane_label(title: string, agentName: string): string {
  const task = pane_title(title, agentName);
  return task === agentName ? agentName : `${agentName} · ${task}`;
}

export interface SecondLine {
  text: string;
  attention: boolean;
}

export function row_second_line(pane: Pane): SecondLine {
  if (pane.state === "needs_you") return { text: "Waiting for your input", attention: true };
  if (pane.activity) return { text: pane.activity, attention: false };
  // Only an agent that gets its own conversation back is promised a resume.
  if (pane.ptyId === undefined)
    return { text: pane.resume ? "Not started · click to resume" : "Not started · click to start", attention: false };
  return { text: STATUS_LABELS[pane.state] || "Idle", attention: false };
}

// ---------------------------------------------------------------- dragging

export const DRAG_THRESHOLD_PX = 5;

export function drag_began(from: { x: number; y: number }, to: { x: number; y: number }): boolean {
  return Math.hypot(to.x - from.x, to.y - from.y) >= DRAG_THRESHOLD_PX;
}

export type DropZone = "pinned" | "list";

export interface DropTarget {
  zone: DropZone;
  id?: string;
  after: boolean;
}

// Over a tile the pointer's side decides; over a row, its half.
export function drop_after(kind: "tile" | "row", rect: { left: number; top: number; width: number; height: number }, x: number, y: number): boolean {
  return kind === "tile" ? x > rect.left + rect.width / 2 : y > rect.top + rect.height / 2;
}

// The sidebar's width as drawn: the setting's, but in a narrow window it
// gives way (not below the setting's least) so the panes and a side panel
// keep their room.
const SIDEBAR_LEAST_PX = 200;
const ROOM_BESIDE_SIDEBAR_PX = 552;
export function sidebar_css_width(setting: number): string {
  return `min(${setting}px, max(${SIDEBAR_LEAST_PX}px, 100vw - ${ROOM_BESIDE_SIDEBAR_PX}px))`;
}

// ---------------------------------------------------------------- hover preview

export const PEEK_LIFT_PX = 20;
export const PEEK_MIN_TOP_PX = 48;
export const PEEK_BOTTOM_ROOM_PX = 330;

export function peek_top(rowTop: number, windowHeight: number): number {
  return Math.max(PEEK_MIN_TOP_PX, Math.min(rowTop - PEEK_LIFT_PX, windowHeight - PEEK_BOTTOM_ROOM_PX));
}

// ---------------------------------------------------------------- tab strip

export interface TabNaming {
  agentName?: string;
  shellName?: string;
}

// The tab's own name; else its active (else first) pane's task or program.
export function tab_label(tab: Tab, pane: Pane | undefined, naming: TabNaming): string {
  if (tab.name) return tab.name;
  if (!pane) return "Terminal";
  if (pane.agentId !== undefined) return agent_pane_label(pane.title, naming.agentName ?? pane.agentId);
  const task = strip_title_marks(pane.title);
  if (task !== "") return task;
  if (naming.shellName) return naming.shellName === "Windows PowerShell" ? "PowerShell" : naming.shellName;
  return "Terminal";
}

// The pane a tab is named after: its active pane, else its first one.
export function tab_pane(tab: Tab, panes: Record<string, Pane>): Pane | undefined {
  return panes[tab.activePaneId] ?? panes[leaf_panes(tab.root)[0]];
}

// What tells a tab from others of the same label in the list of tabs: the
// folder its pane works in when it is not the space's own (below it: the
// path from there), and how many panes it holds.
export function tab_detail(tab: Tab, panes: Record<string, Pane>, spacePath: string, home: string): string {
  const pane = tab_pane(tab, panes);
  const count = leaf_panes(tab.root).length;
  const parts: string[] = [];
  const cwd = pane?.cwd.replace(/[\\/]+$/, "") ?? "";
  const root = spacePath.replace(/[\\/]+$/, "");
  if (cwd !== "" && cwd !== root) {
    const below = root !== "" && (cwd.startsWith(root + "/") || cwd.startsWith(root + "\\"));
    parts.push(below ? cwd.slice(root.length + 1) : tilde(cwd, home));
  }
  if (count > 1) parts.push(`${count} panes`);
  return parts.join(" · ");
}

// The dot a tab shows: its panes' top state, but nothing for idle or none.
export function tab_dot(tab: Tab, panes: Record<string, Pane>): PaneStatus | null {
  const top = top_status(leaf_panes(tab.root).flatMap((id) => (panes[id] ? [panes[id].state] : [])));
  return top === "idle" || top === "none" ? null : top;
}

// A tab in the title bar's strip narrows down to this width, its label still
// readable; tabs stand this far apart.
export const TAB_LEAST_PX = 96;
export const TAB_GAP_PX = 2;

// How many whole tabs fit in `room` px at their least width (one at least).
export function tabs_that_fit(room: number): number {
  return Math.max(1, Math.floor((room + TAB_GAP_PX) / (TAB_LEAST_PX + TAB_GAP_PX)));
}

// The run of tabs the strip shows, [start, end): as many as fit, the active
// one among them. The run stays where it was (`start`) unless the active tab
// lies outside it or there are fewer tabs after it; the tabs outside it are
// reached through the tab list.
export function tab_window(count: number, active: number, fit: number, start: number): { start: number; end: number } {
  const n = Math.max(0, Math.min(count, Math.max(1, fit)));
  let s = Math.min(Math.max(0, start), count - n);
  if (active >= 0 && active < s) s = active;
  else if (active >= s + n) s = active - n + 1;
  return { start: s, end: s + n };
}
