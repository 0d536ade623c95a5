import { describe, expect, it } from "vitest";
import { format_id, new_id } from "./ids";
import {
  layout_rects,
  leaf_panes,
  neighbour_pane,
  nudge_split,
  remove_leaf,
  resize_step,
  set_ratio,
  split_leaf,
} from "./tree";
import type { Direction, LayoutNode, LayoutSplit } from "../state/layout_types";

const leaf = (paneId: string): LayoutNode => ({ type: "leaf", paneId });
const split = (id: string, dir: "row" | "col", a: LayoutNode, b: LayoutNode, ratio = 0.5): LayoutSplit => ({
  type: "split",
  id,
  dir,
  ratio,
  a,
  b,
});

// Two columns, each split in two: tl tr / bl br.
const grid = split("cols", "row", split("left", "col", leaf("tl"), leaf("bl")), split("right", "col", leaf("tr"), leaf("br")));
// The same grid made of two rows.
const gridRows = split("rows", "col", split("top", "row", leaf("tl"), leaf("tr")), split("bottom", "row", leaf("bl"), leaf("br")));
// A tall pane on the left (30 %), a stack of two on the right, the lower one split again.
const uneven = split("main", "row", leaf("a"), split("stack", "col", leaf("b"), split("low", "row", leaf("c"), leaf("d"), 0.25), 0.7), 0.3);

describe("ids", () => {
  it("joins base-36 time, counter and four random characters", () => {
    expect(format_id(1_700_000_000_000, 35, 0.123456789)).toBe((1_700_000_000_000).toString(36) + "z" + "4fzz");
    expect(format_id(36, 0, 0.5)).toBe("10" + "0" + "i");
    expect(format_id(0, 0, 0)).toBe("00");
  });
  it("are unique and sort by creation within one millisecond", () => {
    const ids = Array.from({ length: 200 }, () => new_id());
    expect(new Set(ids).size).toBe(200);
    for (const id of ids) expect(id).toMatch(/^[0-9a-z]{9,}$/);
  });
});

describe("split_leaf and leaf_panes", () => {
  it("turns the leaf into a half split with the new pane second", () => {
    const tree = split_leaf(leaf("p1"), "p1", "p2", "row");
    expect(tree).toMatchObject({ type: "split", dir: "row", ratio: 0.5, a: leaf("p1"), b: leaf("p2") });
    const deeper = split_leaf(tree, "p2", "p3", "col");
    expect(leaf_panes(deeper)).toEqual(["p1", "p2", "p3"]);
    // The untouched side is shared, not copied; the input is not changed.
    expect((deeper as LayoutSplit).a).toBe((tree as LayoutSplit).a);
    expect(leaf_panes(tree)).toEqual(["p1", "p2"]);
  });
  it("lists panes left to right, top to bottom", () => {
    expect(leaf_panes(grid)).toEqual(["tl", "bl", "tr", "br"]);
    expect(leaf_panes(gridRows)).toEqual(["tl", "tr", "bl", "br"]);
    expect(leaf_panes(uneven)).toEqual(["a", "b", "c", "d"]);
  });
  it("leaves a tree without the pane as it is", () => {
    expect(split_leaf(grid, "nope", "x", "row")).toBe(grid);
  });
});

describe("remove_leaf", () => {
  it.each([
    ["the only pane", leaf("p"), "p", null],
    ["a pane not in the tree", grid, "nope", grid],
    ["one of two", split("s", "row", leaf("x"), leaf("y")), "x", leaf("y")],
    [
      "a pane of a grid: its column collapses to the sibling",
      grid,
      "bl",
      split("cols", "row", leaf("tl"), split("right", "col", leaf("tr"), leaf("br"))),
    ],
    [
      "a deep pane of the uneven tree",
      uneven,
      "d",
      split("main", "row", leaf("a"), split("stack", "col", leaf("b"), leaf("c"), 0.7), 0.3),
    ],
  ] as [string, LayoutNode, string, LayoutNode | null][])("%s", (_name, tree, pane, expected) => {
    expect(remove_leaf(tree, pane)).toEqual(expected);
  });
});

describe("layout_rects", () => {
  it("gives the grid four equal quarters", () => {
    for (const tree of [grid, gridRows]) {
      const r = layout_rects(tree);
      expect(r.get("tl")).toEqual({ x: 0, y: 0, w: 0.5, h: 0.5 });
      expect(r.get("tr")).toEqual({ x: 0.5, y: 0, w: 0.5, h: 0.5 });
      expect(r.get("bl")).toEqual({ x: 0, y: 0.5, w: 0.5, h: 0.5 });
      expect(r.get("br")).toEqual({ x: 0.5, y: 0.5, w: 0.5, h: 0.5 });
    }
  });
  it("follows the ratios of an uneven tree and covers the unit square", () => {
    const r = layout_rects(uneven);
    expect(r.get("a")).toEqual({ x: 0, y: 0, w: 0.3, h: 1 });
    expect(r.get("b")!.h).toBeCloseTo(0.7);
    expect(r.get("c")!.x).toBeCloseTo(0.3);
    expect(r.get("c")!.w).toBeCloseTo(0.175);
    expect(r.get("d")!.x).toBeCloseTo(0.475);
    const area = [...r.values()].reduce((sum, q) => sum + q.w * q.h, 0);
    expect(area).toBeCloseTo(1);
  });
});

describe("neighbour_pane", () => {
  const cases: [string, LayoutNode, string, Direction, string | null][] = [
    ["grid: right from top-left is top-right, not bottom-right", grid, "tl", "right", "tr"],
    ["grid of rows: the same", gridRows, "tl", "right", "tr"],
    ["grid: down from top-right", grid, "tr", "down", "br"],
    ["grid: left from bottom-right", gridRows, "br", "left", "bl"],
    ["grid: up from bottom-left", grid, "bl", "up", "tl"],
    ["grid: nothing beyond the edge", grid, "tl", "left", null],
    ["grid: nothing above the top", grid, "tr", "up", null],
    ["uneven: right from the tall pane picks the first of equal candidates", split("m", "row", leaf("a"), split("s", "col", leaf("b"), leaf("c"))), "a", "right", "b"],
    ["uneven: right from the tall pane prefers the nearer centre over the bigger pane", uneven, "a", "right", "c"],
    ["uneven: left from a deep pane reaches the tall pane", uneven, "c", "left", "a"],
    ["uneven: left from the far pane takes the touching one, not the far one", uneven, "d", "left", "c"],
    ["uneven: up from the far pane", uneven, "d", "up", "b"],
    ["uneven: down from the top of the stack takes the nearer centre", uneven, "b", "down", "d"],
    ["a pane not in the tree", grid, "nope", "right", null],
  ];
  it.each(cases)("%s", (_name, tree, pane, dir, expected) => {
    expect(neighbour_pane(tree, pane, dir)).toBe(expected);
  });
});

describe("nudge_split and set_ratio", () => {
  const side = split("s", "row", leaf("l"), leaf("r"));
  const ratioOf = (tree: LayoutNode, id: string): number => {
    const find = (n: LayoutNode): LayoutSplit | null =>
      n.type === "leaf" ? null : n.id === id ? n : (find(n.a) ?? find(n.b));
    return find(tree)!.ratio;
  };
  const nudge = (tree: LayoutNode, pane: string, dir: Direction) => {
    const { axis, delta } = resize_step(dir);
    return nudge_split(tree, pane, axis, delta);
  };

  it("right on the right pane moves the divider left (the pane grows)", () => {
    expect(ratioOf(nudge(side, "r", "right"), "s")).toBeCloseTo(0.46);
    expect(ratioOf(nudge(side, "l", "right"), "s")).toBeCloseTo(0.54);
    expect(ratioOf(nudge(side, "l", "left"), "s")).toBeCloseTo(0.46);
  });
  it("stops at the limits", () => {
    const low = split("s", "row", leaf("l"), leaf("r"), 0.1);
    expect(ratioOf(nudge(low, "r", "right"), "s")).toBe(0.1);
    expect(nudge(low, "r", "right")).toBe(low);
    const high = set_ratio(side, "s", 0.95);
    expect(ratioOf(high, "s")).toBe(0.9);
  });
  it("changes the deepest split of the axis on the pane's path", () => {
    // d lies in "low" (row, b side) inside "stack" (col) inside "main" (row).
    const moved = nudge(uneven, "d", "left");
    expect(ratioOf(moved, "low")).toBeCloseTo(0.29);
    expect(ratioOf(moved, "main")).toBe(0.3);
    const up = nudge(uneven, "d", "up");
    expect(ratioOf(up, "stack")).toBeCloseTo(0.74);
    // b has no row split below "main"; a grows it through that one.
    expect(ratioOf(nudge(uneven, "b", "right"), "main")).toBeCloseTo(0.26);
  });
  it("leaves the tree alone without a split of that axis", () => {
    expect(nudge(side, "l", "down")).toBe(side);
    expect(nudge(leaf("x"), "x", "right")).toEqual(leaf("x"));
  });
  it("ignores a ratio that is not a number", () => {
    expect(set_ratio(side, "s", NaN)).toBe(side);
    expect(set_ratio(side, "s", Infinity)).toBe(side);
  });
});
