import { describe, expect, it } from "vitest";
import { cell_size, layout_sizes, min_node_size, min_pane_size, ratio_bounds, split_refusal, MIN_COLS, MIN_ROWS } from "./pane_size";
import { nudge_split } from "./tree";
import type { LayoutNode, LayoutSplit } from "../state/layout_types";

const leaf = (paneId: string): LayoutNode => ({ type: "leaf", paneId });
const split = (id: string, dir: "row" | "col", a: LayoutNode, b: LayoutNode, ratio = 0.5): LayoutSplit => ({ type: "split", id, dir, ratio, a, b });

// The default font: 13.5 px, line height 1.25 (the emulator lays its cells
// out 8 × 22 px).
const cell = cell_size({ fontSize: 13.5, lineHeight: 1.25, letterSpacing: 0 });
const min = min_pane_size(cell);

describe("the least size of a pane", () => {
  it("holds a few columns and rows of the font in use under the header", () => {
    expect(cell).toEqual({ width: 8, height: 22 });
    expect(min).toEqual({ width: MIN_COLS * 8 + 24, height: MIN_ROWS * 22 + 40 });
    const big = min_pane_size(cell_size({ fontSize: 24, lineHeight: 1.5, letterSpacing: 1 }));
    expect(big.width).toBeGreaterThan(min.width);
    expect(big.height).toBeGreaterThan(min.height);
  });

  it("adds up side by side and one above the other, with the splitters", () => {
    const tree = split("s", "row", leaf("a"), split("t", "col", leaf("b"), leaf("c")));
    expect(min_node_size(tree, min)).toEqual({ width: 2 * min.width + 6, height: 2 * min.height + 6 });
  });
});

describe("split_refusal", () => {
  // Halves of (box − 6 px splitter) / 2 against the least width and height.
  const cases: [string, { width: number; height: number }, "right" | "down", boolean][] = [
    ["a wide pane splits right", { width: 560, height: 500 }, "right", true],
    ["a 131 px pane does not split right", { width: 131, height: 500 }, "right", false],
    ["exactly two least widths and a splitter split", { width: 2 * min.width + 6, height: 500 }, "right", true],
    ["a pixel less does not", { width: 2 * min.width + 5, height: 500 }, "right", false],
    ["a narrow but tall pane still splits down", { width: 131, height: 500 }, "down", true],
    ["a pane of 126 px does not split down", { width: 560, height: 126 }, "down", false],
  ];
  it.each(cases)("%s", (_what, box, dir, allowed) => {
    const why = split_refusal(box, dir, min);
    expect(why === null).toBe(allowed);
    if (why) expect(why).toContain(dir === "right" ? `${MIN_COLS} columns` : `${MIN_ROWS} rows`);
  });
});

describe("layout_sizes", () => {
  it("gives each side its share less half the splitter", () => {
    const { panes, splits } = layout_sizes(split("s", "row", leaf("a"), leaf("b"), 0.25), { width: 1000, height: 400 }, min);
    expect(panes.get("a")).toEqual({ width: 247, height: 400 });
    expect(panes.get("b")).toEqual({ width: 747, height: 400 });
    expect(splits.get("s")).toBe(1000);
  });

  it("keeps a side at its least size, taken from the other side", () => {
    const { panes } = layout_sizes(split("s", "row", leaf("a"), leaf("b"), 0.1), { width: 600, height: 400 }, min);
    expect(panes.get("a")!.width).toBe(min.width);
    expect(panes.get("b")!.width).toBe(600 - 6 - min.width);
  });

  it("draws a tree larger than the room at its least size", () => {
    const four = split("s", "row", split("l", "row", leaf("a"), leaf("b")), split("r", "row", leaf("c"), leaf("d")));
    const { panes } = layout_sizes(four, { width: 300, height: 100 }, min);
    for (const box of panes.values()) expect(box).toEqual({ width: min.width, height: min.height });
  });

  it("splits to the limit: halving the last pane until refused leaves none below the least size", () => {
    let tree: LayoutNode = leaf("p0");
    let last = "p0";
    const area = { width: 548, height: 522 };
    for (let i = 1; ; i++) {
      const box = layout_sizes(tree, area, min).panes.get(last)!;
      const dir = i % 2 ? "right" : "down";
      if (split_refusal(box, dir, min)) break;
      const next = `p${i}`;
      const grow = (n: LayoutNode): LayoutNode =>
        n.type === "leaf" ? (n.paneId === last ? split(`s${i}`, dir === "right" ? "row" : "col", n, leaf(next)) : n) : { ...n, a: grow(n.a), b: grow(n.b) };
      tree = grow(tree);
      last = next;
    }
    const { panes } = layout_sizes(tree, area, min);
    expect(panes.size).toBeGreaterThan(3);
    for (const box of panes.values()) {
      expect(box.width).toBeGreaterThanOrEqual(min.width);
      expect(box.height).toBeGreaterThanOrEqual(min.height);
    }
  });
});

describe("dividers keep each side at its least size", () => {
  const tree = split("s", "row", leaf("a"), split("t", "row", leaf("b"), leaf("c")), 0.5);
  it("bounds a drag by the least sizes of both sides", () => {
    const [lo, hi] = ratio_bounds(tree as LayoutSplit, 800, min)!;
    expect(lo).toBeCloseTo((min.width + 3) / 800);
    expect(hi).toBeCloseTo(1 - (2 * min.width + 6 + 3) / 800);
    expect(ratio_bounds(tree as LayoutSplit, 300, min)).toBeNull();
  });

  it("holds a keyboard resize at the bound, and never moves it back against the key", () => {
    const bounds = (s: LayoutSplit) => ratio_bounds(s, 800, min);
    const lo = bounds(tree as LayoutSplit)![0];
    const near = { ...(tree as LayoutSplit), ratio: lo + 0.01 };
    const held = nudge_split(near, "a", "row", -0.04, bounds) as LayoutSplit;
    expect(held.ratio).toBeCloseTo(lo);
    const below = { ...(tree as LayoutSplit), ratio: 0.1 };
    expect(nudge_split(below, "a", "row", -0.04, bounds)).toBe(below);
    expect((nudge_split(below, "a", "row", 0.04, bounds) as LayoutSplit).ratio).toBeCloseTo(lo);
    // Without bounds the divider goes down to a tenth as before.
    expect((nudge_split(near, "a", "row", -0.5) as LayoutSplit).ratio).toBe(0.1);
  });
});
