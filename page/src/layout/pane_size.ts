// How small a pane may get: its header and a few columns and rows of text.
// A split that would leave less is refused; a tab drawn in less room keeps
// each pane at this size and gives way elsewhere.
import type { LayoutNode, LayoutSplit } from "../state/layout_types";

export interface Size {
  width: number;
  height: number;
}

export const MIN_COLS = 12;
export const MIN_ROWS = 3;
// The bar between the two sides of a split.
export const SPLITTER_PX = 6;
// Around the terminal's cells: the frame's border and header (34 px), the
// terminal's padding and the room its fitting keeps for the scroll bar.
const FRAME_WIDTH = 2 + 8 + 14;
const FRAME_HEIGHT = 2 + 34 + 4;

// A terminal cell as the emulator lays it out: the monospace advance of
// 0.6 em, a glyph box of 1.32 em stretched by the line height.
export function cell_size(font: { fontSize: number; lineHeight: number; letterSpacing: number }): Size {
  return {
    width: Math.round(font.fontSize * 0.6) + font.letterSpacing,
    height: Math.floor(Math.ceil(font.fontSize * 1.32) * font.lineHeight),
  };
}

export function min_pane_size(cell: Size): Size {
  return { width: MIN_COLS * cell.width + FRAME_WIDTH, height: MIN_ROWS * cell.height + FRAME_HEIGHT };
}

// The least room a tree needs: side by side the widths add up, one above
// the other the heights do.
export function min_node_size(node: LayoutNode, min: Size): Size {
  if (node.type === "leaf") return min;
  const a = min_node_size(node.a, min);
  const b = min_node_size(node.b, min);
  return node.dir === "row"
    ? { width: a.width + SPLITTER_PX + b.width, height: Math.max(a.height, b.height) }
    : { width: Math.max(a.width, b.width), height: a.height + SPLITTER_PX + b.height };
}

// The two sides' lengths along a split of `length`: each its share less half
// the splitter, and a side below its least length takes it from the other
// side, as the flex boxes that draw them do.
function side_lengths(split: LayoutSplit, length: number, minA: number, minB: number): [number, number] {
  const room = length - SPLITTER_PX;
  let a = split.ratio * length - SPLITTER_PX / 2;
  let b = room - a;
  if (a < minA) [a, b] = [minA, Math.max(minB, room - minA)];
  else if (b < minB) [a, b] = [Math.max(minA, room - minB), minB];
  return [a, b];
}

// Each pane's size when the tree is drawn in `area`, and each split's length
// along its own axis.
export function layout_sizes(node: LayoutNode, area: Size, min: Size): { panes: Map<string, Size>; splits: Map<string, number> } {
  const panes = new Map<string, Size>();
  const splits = new Map<string, number>();
  const walk = (n: LayoutNode, box: Size) => {
    if (n.type === "leaf") {
      panes.set(n.paneId, box);
      return;
    }
    const ma = min_node_size(n.a, min);
    const mb = min_node_size(n.b, min);
    if (n.dir === "row") {
      splits.set(n.id, box.width);
      const [a, b] = side_lengths(n, box.width, ma.width, mb.width);
      walk(n.a, { width: a, height: box.height });
      walk(n.b, { width: b, height: box.height });
    } else {
      splits.set(n.id, box.height);
      const [a, b] = side_lengths(n, box.height, ma.height, mb.height);
      walk(n.a, { width: box.width, height: a });
      walk(n.b, { width: box.width, height: b });
    }
  };
  const least = min_node_size(node, min);
  walk(node, { width: Math.max(area.width, least.width), height: Math.max(area.height, least.height) });
  return { panes, splits };
}

// Why a pane of `box` cannot be halved, or null when it can.
export function split_refusal(box: Size, direction: "right" | "down", min: Size): string | null {
  const right = direction === "right";
  const half = ((right ? box.width : box.height) - SPLITTER_PX) / 2;
  if (half >= (right ? min.width : min.height)) return null;
  const what = right ? `narrower than ${MIN_COLS} columns` : `shorter than ${MIN_ROWS} rows`;
  return `No room to split this pane — Each half would be ${what}. Close a pane or make the window larger.`;
}

// The ratios a divider may take in a split `length` long, so each side
// keeps its least length; null when no ratio does.
export function ratio_bounds(split: LayoutSplit, length: number, min: Size): [number, number] | null {
  const key = split.dir === "row" ? "width" : "height";
  const lo = (min_node_size(split.a, min)[key] + SPLITTER_PX / 2) / length;
  const hi = 1 - (min_node_size(split.b, min)[key] + SPLITTER_PX / 2) / length;
  return lo <= hi ? [lo, hi] : null;
}
