import { describe, expect, it } from "vitest";
import type { Pane, PaneStatus, Space, Tab } from "../state/layout_types";
import { move_space_order } from "./spaces";
import { leaf, pane, split } from "../test/layout_fixture";
import {
  agent_lane,
  drag_began,
  drop_after,
  agent_pane_label,
  pane_title,
  peek_top,
  row_second_line,
  show_pinned_section,
  space_summary,
  summary_trail,
  tab_detail,
  tab_dot,
  tab_label,
  tab_window,
  tabs_that_fit,
  type DropTarget,
} from "./sidebar_model";

const agent = (id: string, spaceId: string, state: PaneStatus, extra: Partial<Pane> = {}) =>
  pane(id, "t", spaceId, { agentId: "claude", launchedAgent: true, state, ...extra });
const shell = (id: string, spaceId: string) => pane(id, "t", spaceId);
const sp = (id: string, pinned = false): Space => ({ id, name: id, path: "/" + id, color: 0, ...(pinned ? { pinned } : {}) });
// What a release over the target does (the sidebar's move_space call).
const drop_space = (list: Space[], id: string, t: DropTarget) => move_space_order(list, id, t.zone === "pinned", t.id ?? null, t.after);
const order = (list: Space[]) => list.map((s) => (s.pinned ? s.id.toUpperCase() : s.id)).join(" ");

describe("space summaries", () => {
  it.each<[string, Pane[], string]>([
    ["nothing", [], "null"],
    ["shells only: their count", [shell("a", "s"), shell("b", "s")], '{"kind":"shells","count":2}'],
    ["idle and done agents: the agent count", [agent("a", "s", "idle"), agent("b", "s", "done"), shell("c", "s")], '{"kind":"agents","count":2}'],
    ["one working: a dot without a count", [agent("a", "s", "working"), agent("b", "s", "idle")], '{"kind":"working","count":null}'],
    ["two working: the dot and the count", [agent("a", "s", "working"), agent("b", "s", "working")], '{"kind":"working","count":2}'],
    ["one waiting beats working", [agent("a", "s", "needs_you"), agent("b", "s", "working")], '{"kind":"needs","count":1}'],
    ["panes of other spaces do not count", [agent("a", "other", "needs_you"), shell("b", "s")], '{"kind":"shells","count":1}'],
  ])("%s", (_what, panes, trail) => {
    expect(JSON.stringify(summary_trail(space_summary(panes, "s")))).toBe(trail);
  });

  it("counts each kind", () => {
    const panes = [agent("a", "s", "needs_you"), agent("b", "s", "needs_you"), agent("c", "s", "working"), agent("d", "s", "none"), shell("e", "s")];
    expect(space_summary(panes, "s")).toEqual({ needs: 2, working: 1, agents: 4, shells: 1 });
  });
});

describe("the Pinned section", () => {
  it.each<[string, Space[], boolean, boolean]>([
    ["two spaces, none pinned", [sp("a"), sp("b")], false, false],
    ["a third space", [sp("a"), sp("b"), sp("c")], false, true],
    ["one pinned of two", [sp("a", true), sp("b")], false, true],
    ["a drag under way", [sp("a")], true, true],
  ])("%s → shown %s", (_what, spaces, dragging, shown) => {
    expect(show_pinned_section(spaces, dragging)).toBe(shown);
  });
});

describe("agent lanes and rows", () => {
  it("lists a space's agents oldest first, without shells", () => {
    const panes = [agent("late", "s", "idle", { createdAt: 30 }), shell("sh", "s"), agent("early", "s", "idle", { createdAt: 10 }), agent("x", "o", "idle")];
    expect(agent_lane(panes, "s")).toEqual(["early", "late"]);
  });

  it.each([
    ["⠋ Fixing the tests", "Claude Code", "Fixing the tests"],
    ["✳ Claude Code", "Claude Code", "Claude Code"],
    ["", "Codex", "Codex"],
    ["  · ", "Codex", "Codex"],
  ])("title %j of %s reads %j", (title, name, shown) => {
    expect(pane_title(title, name)).toBe(shown);
  });

  it.each([
    ["◇  Ready (proj)", "Gemini CLI", "Gemini CLI · Ready (proj)"],
    ["run hello.py | proj", "Gemini CLI", "Gemini CLI · run hello.py | proj"],
    ["✳ Claude Code", "Claude Code", "Claude Code"],
    ["", "Codex", "Codex"],
  ])("an agent row for the title %j of %s reads %j", (title, name, shown) => {
    expect(agent_pane_label(title, name)).toBe(shown);
  });

  it.each<[string, Partial<Pane>, string, boolean]>([
    ["waiting", { state: "needs_you", activity: "Editing a.ts", ptyId: 1 }, "Waiting for your input", true],
    ["working with an activity", { state: "working", activity: "Editing a.ts", ptyId: 1 }, "Editing a.ts", false],
    ["restored with its conversation and never shown", { state: "idle", resume: true }, "Not started · click to resume", false],
    ["restored without a conversation to resume", { state: "idle" }, "Not started · click to start", false],
    ["done", { state: "done", ptyId: 1 }, "Done", false],
    ["no status", { state: "none", ptyId: 1 }, "Idle", false],
  ])("%s: %j", (_what, extra, text, attention) => {
    expect(row_second_line(agent("a", "s", "none", extra))).toEqual({ text, attention });
  });
});

describe("dragging spaces", () => {
  it.each([
    [{ x: 0, y: 0 }, { x: 3, y: 3 }, false],
    [{ x: 0, y: 0 }, { x: 4, y: 0 }, false],
    [{ x: 0, y: 0 }, { x: 0, y: 5 }, true],
    [{ x: 10, y: 10 }, { x: 6, y: 7 }, true],
  ])("from %j to %j begins a drag: %s", (from, to, began) => {
    expect(drag_began(from, to)).toBe(began);
  });

  const rect = { left: 100, top: 50, width: 80, height: 30 };
  it.each<["tile" | "row", number, number, boolean]>([
    ["tile", 139, 60, false],
    ["tile", 141, 60, true],
    ["row", 170, 64, false],
    ["row", 110, 66, true],
  ])("over a %s at (%d, %d) lands after: %s", (kind, x, y, after) => {
    expect(drop_after(kind, rect, x, y)).toBe(after);
  });

  const list = [sp("a", true), sp("b", true), sp("c"), sp("d"), sp("e")];
  it.each<[string, string, DropTarget, string]>([
    ["a list row on the left half of a pinned tile: pinned before it", "d", { zone: "pinned", id: "b", after: false }, "A D B c e"],
    ["a list row on the right half of a tile: pinned after it", "e", { zone: "pinned", id: "a", after: true }, "A E B c d"],
    ["a list row on the grid's empty area: last pinned", "c", { zone: "pinned", after: true }, "A B C d e"],
    ["a pinned tile on the list's empty area: unpinned, at the end", "a", { zone: "list", after: true }, "B c d e a"],
    ["a pinned tile on the lower half of a row: unpinned after it", "b", { zone: "list", id: "c", after: true }, "A c b d e"],
    ["a row onto itself: nothing moves", "c", { zone: "list", id: "c", after: false }, "A B c d e"],
    ["within the list, upwards", "e", { zone: "list", id: "c", after: false }, "A B e c d"],
  ])("%s", (_what, dragged, target, result) => {
    expect(order(drop_space(list, dragged, target))).toBe(result);
  });
});

describe("hover preview placement", () => {
  it.each([
    ["a row high up stays 48 px from the top", 30, 900, 48],
    ["a row in the middle: 20 px above the row", 300, 900, 280],
    ["a row near the bottom of a short window", 560, 600, 270],
    ["a window too short for both rules: the top limit wins", 200, 300, 48],
  ])("%s", (_what, rowTop, height, top) => {
    expect(peek_top(rowTop, height)).toBe(top);
  });
});

describe("tab strip", () => {
  const panes: Record<string, Pane> = {
    a: agent("a", "s", "working", { title: "⠙ Writing docs" }),
    b: agent("b", "s", "needs_you"),
    c: pane("c", "t", "s", { title: "vim notes.md" }),
    d: pane("d", "t", "s"),
    e: agent("e", "s", "idle"),
  };
  const tab = (root: Tab["root"], activePaneId: string, name?: string): Tab => ({ id: "t", spaceId: "s", root, activePaneId, ...(name ? { name } : {}) });
  it.each<[string, Tab, { agentName?: string; shellName?: string }, string]>([
    ["its own name", tab(leaf("a"), "a", "Docs"), { agentName: "Claude Code" }, "Docs"],
    ["an agent's task beside its name", tab(leaf("a"), "a"), { agentName: "Claude Code" }, "Claude Code · Writing docs"],
    ["an agent without a task", tab(leaf("b"), "b"), { agentName: "Claude Code" }, "Claude Code"],
    ["a shell's title", tab(leaf("c"), "c"), { shellName: "Bash" }, "vim notes.md"],
    ["a shell's name", tab(leaf("d"), "d"), { shellName: "Bash" }, "Bash"],
    ["PowerShell's short name", tab(leaf("d"), "d"), { shellName: "Windows PowerShell" }, "PowerShell"],
    ["nothing known", tab(leaf("d"), "d"), {}, "Terminal"],
  ])("label: %s", (_what, t, naming, label) => {
    expect(tab_label(t, panes[t.activePaneId], naming)).toBe(label);
  });

  it.each<[string, string, Tab, string]>([
    ["a shell in the space's own folder", "/home/me/src/app/", tab(leaf("f"), "f"), ""],
    ["a shell in a folder below the space's", "/home/me/src", tab(leaf("f"), "f"), "app"],
    ["a shell elsewhere under home", "/srv", tab(leaf("f"), "f"), "~/src/app"],
    ["a folder that only starts like the space's", "/home/me/src/ap", tab(leaf("f"), "f"), "~/src/app"],
    ["a split tab, named after its active pane", "/home/me", tab(split("x", "row", leaf("f"), leaf("g")), "g"), "/srv/logs · 2 panes"],
    ["a pane with no folder known", "/home/me", tab(leaf("h"), "h"), ""],
  ])("detail in the list of tabs: %s", (_what, spacePath, t, detail) => {
    const more = { ...panes, f: pane("f", "t", "s", { cwd: "/home/me/src/app" }), g: pane("g", "t", "s", { cwd: "/srv/logs" }), h: pane("h", "t", "s", { cwd: "" }) };
    expect(tab_detail(t, more, spacePath, "/home/me")).toBe(detail);
  });

  it.each<[string, Tab["root"], PaneStatus | null]>([
    ["a waiting pane beside a working one", split("x", "row", leaf("a"), leaf("b")), "needs_you"],
    ["a working agent beside a shell", split("x", "row", leaf("a"), leaf("c")), "working"],
    ["idle agents and shells: no dot", split("x", "col", leaf("e"), leaf("d")), null],
  ])("dot: %s", (_what, root, dot) => {
    expect(tab_dot(tab(root, "a"), panes)).toBe(dot);
  });
});

describe("the tabs the title bar shows", () => {
  it("fits whole tabs at their least width, one at least", () => {
    expect(tabs_that_fit(150)).toBe(1);
    expect(tabs_that_fit(96 * 2 + 2)).toBe(2);
    expect(tabs_that_fit(96 * 2 + 1)).toBe(1);
    expect(tabs_that_fit(0)).toBe(1);
  });

  it.each([
    ["all tabs when they fit", 3, 1, 5, 0, [0, 3]],
    ["the run kept while the active tab is in it", 10, 4, 3, 3, [3, 6]],
    ["moved just enough to take an active tab on its right", 10, 7, 3, 3, [5, 8]],
    ["moved just enough to take an active tab on its left", 10, 1, 3, 3, [1, 4]],
    ["never past the last tab", 10, 9, 3, 9, [7, 10]],
    ["one tab in no room: the active one", 30, 12, 1, 0, [12, 13]],
    ["no tabs", 0, -1, 4, 2, [0, 0]],
  ])("%s", (_what, count, active, fit, start, want) => {
    const w = tab_window(count as number, active as number, fit as number, start as number);
    expect([w.start, w.end]).toEqual(want);
  });
});
