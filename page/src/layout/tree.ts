// Pure functions over a tab's split tree. Every change returns a new tree and
// leaves the given one untouched.
import { new_id } from "./ids";
import type { Direction, LayoutNode, LayoutSplit, SplitDir } from "../state/layout_types";

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

const MIN_RATIO = 0.1;
const MAX_RATIO = 0.9;
const EPSILON = 1e-6;

export function clamp_ratio(ratio: number): number {
  return Math.min(MAX_RATIO, Math.max(MIN_RATIO, ratio));
}

// Pane ids left to right, top to bottom.
export function leaf_panes(node: LayoutNode): string[] {
  const out: string[] = [];
  const walk = (n: LayoutNode) => {
    if (n.type === "leaf") out.push(n.paneId);
    else {
      walk(n.a);
      walk(n.b);
    }
  };
  walk(node);
  return out;
}

export function has_leaf(node: LayoutNode, paneId: string): boolean {
  if (node.type === "leaf") return node.paneId === paneId;
  return has_leaf(node.a, paneId) || has_leaf(node.b, paneId);
}

export function split_leaf(node: LayoutNode, paneId: string, newPaneId: string, dir: SplitDir): LayoutNode {
  if (node.type === "leaf") {
    if (node.paneId !== paneId) return node;
    return { type: "split", id: new_id(), dir, ratio: 0.5, a: node, b: { type: "leaf", paneId: newPaneId } };
  }
  const a = split_leaf(node.a, paneId, newPaneId, dir);
  const b = split_leaf(node.b, paneId, newPaneId, dir);
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

// The tree without the pane, or null when it held only that pane.
export function remove_leaf(node: LayoutNode, paneId: string): LayoutNode | null {
  if (node.type === "leaf") return node.paneId === paneId ? null : node;
  const a = remove_leaf(node.a, paneId);
  const b = remove_leaf(node.b, paneId);
  if (a && b) return a === node.a && b === node.b ? node : { ...node, a, b };
  return a ?? b;
}

function map_splits(node: LayoutNode, change: (split: LayoutSplit) => LayoutSplit): LayoutNode {
  if (node.type === "leaf") return node;
  const a = map_splits(node.a, change);
  const b = map_splits(node.b, change);
  const next = a === node.a && b === node.b ? node : { ...node, a, b };
  return change(next);
}

export function set_ratio(node: LayoutNode, splitId: string, ratio: number): LayoutNode {
  // A drag over a box of no size yields no number; keep the divider where it is.
  if (!Number.isFinite(ratio)) return node;
  const value = clamp_ratio(ratio);
  return map_splits(node, (s) => (s.id === splitId && s.ratio !== value ? { ...s, ratio: value } : s));
}

// The splits from the root down to the pane's leaf, each with the side the
// pane lies in; empty when the pane is not in the tree.
function path_to(node: LayoutNode, paneId: string): { split: LayoutSplit; side: "a" | "b" }[] {
  if (node.type === "leaf") return [];
  if (has_leaf(node.a, paneId)) return [{ split: node, side: "a" }, ...path_to(node.a, paneId)];
  if (has_leaf(node.b, paneId)) return [{ split: node, side: "b" }, ...path_to(node.b, paneId)];
  return [];
}

// Moves the deepest divider of the given axis on the pane's path: a positive
// delta grows a pane that lies on the divider's left or top side. `bounds`
// narrows where a divider may go (each side keeping its least size); a
// divider held there does not move back against the key.
export function nudge_split(
  node: LayoutNode,
  paneId: string,
  axis: SplitDir,
  delta: number,
  bounds?: (split: LayoutSplit) => [number, number] | null,
): LayoutNode {
  const path = path_to(node, paneId);
  for (let i = path.length - 1; i >= 0; i--) {
    const { split, side } = path[i];
    if (split.dir !== axis) continue;
    const step = side === "a" ? delta : -delta;
    let ratio = clamp_ratio(split.ratio + step);
    const held = bounds?.(split);
    if (held) ratio = Math.min(held[1], Math.max(held[0], ratio));
    if ((ratio - split.ratio) * step < 0) return node;
    return set_ratio(node, split.id, ratio);
  }
  return node;
}

export function layout_rects(node: LayoutNode): Map<string, Rect> {
  const rects = new Map<string, Rect>();
  const walk = (n: LayoutNode, r: Rect) => {
    if (n.type === "leaf") {
      rects.set(n.paneId, r);
      return;
    }
    if (n.dir === "row") {
      const w = r.w * n.ratio;
      walk(n.a, { x: r.x, y: r.y, w, h: r.h });
      walk(n.b, { x: r.x + w, y: r.y, w: r.w - w, h: r.h });
    } else {
      const h = r.h * n.ratio;
      walk(n.a, { x: r.x, y: r.y, w: r.w, h });
      walk(n.b, { x: r.x, y: r.y + h, w: r.w, h: r.h - h });
    }
  };
  walk(node, { x: 0, y: 0, w: 1, h: 1 });
  return rects;
}

function overlap(a0: number, a1: number, b0: number, b1: number): number {
  return Math.min(a1, b1) - Math.max(a0, b0);
}

export function neighbour_pane(node: LayoutNode, paneId: string, direction: Direction): string | null {
  const rects = layout_rects(node);
  const r = rects.get(paneId);
  if (!r) return null;
  const cx = r.x + r.w / 2;
  const cy = r.y + r.h / 2;
  let best: string | null = null;
  let bestScore = Infinity;
  for (const [id, q] of rects) {
    if (id === paneId) continue;
    let gap: number;
    let shared: number;
    switch (direction) {
      case "left":
        if (q.x + q.w > r.x + EPSILON) continue;
        gap = r.x - (q.x + q.w);
        shared = overlap(q.y, q.y + q.h, r.y, r.y + r.h);
        break;
      case "right":
        if (q.x < r.x + r.w - EPSILON) continue;
        gap = q.x - (r.x + r.w);
        shared = overlap(q.y, q.y + q.h, r.y, r.y + r.h);
        break;
      case "up":
        if (q.y + q.h > r.y + EPSILON) continue;
        gap = r.y - (q.y + q.h);
        shared = overlap(q.x, q.x + q.w, r.x, r.x + r.w);
        break;
      case "down":
        if (q.y < r.y + r.h - EPSILON) continue;
        gap = q.y - (r.y + r.h);
        shared = overlap(q.x, q.x + q.w, r.x, r.x + r.w);
        break;
    }
    if (shared <= 0) continue;
    const score = 10 * gap + Math.hypot(q.x + q.w / 2 - cx, q.y + q.h / 2 - cy);
    // Map order is tree order, so a strict comparison keeps the first on a tie.
    if (score < bestScore) {
      bestScore = score;
      best = id;
    }
  }
  return best;
}

// Axis and step of a keyboard resize.
export function resize_step(direction: Direction): { axis: SplitDir; delta: number } {
  const axis: SplitDir = direction === "left" || direction === "right" ? "row" : "col";
  return { axis, delta: direction === "right" || direction === "down" ? 0.04 : -0.04 };
}
