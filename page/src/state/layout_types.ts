// The page's layout records: spaces hold tabs, a tab holds a split tree of
// panes. Records are copied and merged, never changed in place.

export type PaneStatus = "needs_you" | "working" | "done" | "idle" | "none";

export interface Space {
  id: string;
  name: string;
  // The folder exactly as it was opened.
  path: string;
  // Index into the space palette, taken modulo its length when drawn.
  color: number;
  activeTabId?: string;
  pinned?: boolean;
  collapsed?: boolean;
}

export type SplitDir = "row" | "col";

export interface LayoutLeaf {
  type: "leaf";
  paneId: string;
}

export interface LayoutSplit {
  type: "split";
  id: string;
  // "row": a left of b; "col": a above b.
  dir: SplitDir;
  // Share of a, kept within 0.1 to 0.9.
  ratio: number;
  a: LayoutNode;
  b: LayoutNode;
}

export type LayoutNode = LayoutLeaf | LayoutSplit;

export interface Tab {
  id: string;
  spaceId: string;
  name?: string;
  root: LayoutNode;
  activePaneId: string;
  zoomed?: boolean;
}

// An agent's token use, from its conversation log.
export interface PaneUsage {
  tokens: number;
  output: number;
  planPercent?: number;
  planResetsAt?: number;
}

export interface PaneProgress {
  state: number;
  value: number;
}

export interface Pane {
  id: string;
  tabId: string;
  spaceId: string;
  profileId: string;
  agentId?: string;
  launchedAgent: boolean;
  cwd: string;
  title: string;
  titleSpinning: boolean;
  state: PaneStatus;
  stateSince: number;
  createdAt: number;
  resume?: boolean;
  // The conversation a launched agent runs, as the host reported it.
  sessionId?: string;
  provider?: string;
  model?: string;
  installAgent?: string;
  ptyId?: number;
  exited?: number;
  used?: boolean;
  progress?: PaneProgress;
  activity?: string;
  usage?: PaneUsage;
}

export type Direction = "left" | "right" | "up" | "down";

export const SPACE_PALETTE = [
  "#5e9eff",
  "#f5a524",
  "#a78bfa",
  "#3ecf8e",
  "#f472b6",
  "#22d3ee",
  "#fb7185",
  "#a3e635",
] as const;

export function space_color(color: number): string {
  const n = SPACE_PALETTE.length;
  return SPACE_PALETTE[((Math.trunc(color) % n) + n) % n];
}
