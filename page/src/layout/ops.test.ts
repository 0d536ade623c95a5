import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { plug } from "../registry/plugins";
import { forget_code_view, kept_view } from "../code/kept";
import { getState, setState } from "../state/app_state";
import { active_tab, set_ui } from "../state/actions";
import { answer, reset_fake } from "../test/fake_ipc";
import { leaf, load_layout, split } from "../test/layout_fixture";
import {
  close_pane,
  close_tab,
  cycle_tab,
  goto_tab,
  move_focus,
  new_pane,
  open_space,
  pick_folder_space,
  remove_space,
  resize_focused,
  reveal_pane,
  split_focused,
  toggle_zoom,
} from "./ops";
import { leaf_panes } from "./tree";
import { plug_quiet } from "../test/stand_ins";

plug_quiet("focus_terminal", "forget_pane_status", "settle_visible_panes");

const disposed: string[] = [];
const typed: [string, string][] = [];

beforeEach(() => {
  reset_fake();
  answer("git_info", { isRepo: false, root: null, branch: null, changed: 0 });
  disposed.length = 0;
  typed.length = 0;
  plug({
    dispose_terminal: (id) => void disposed.push(id),
    type_into_pane: (id, text) => void typed.push([id, text]),
    // No tab on screen to measure: splits are not held to a size.
    tab_area: () => null,
  });
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

const tabIds = () => getState().tabs.map((t) => t.id);
const confirm = () => {
  const prompt = getState().ui.prompt!;
  set_ui({ prompt: null });
  prompt.onSubmit("");
};

describe("new_pane and split_focused", () => {
  it("inserts a new tab right after the current one and focuses its pane", () => {
    load_layout([{ id: "s", tabs: [{ id: "t1", root: leaf("a") }, { id: "t2", root: leaf("b") }] }]);
    const id = new_pane({ where: "tab" });
    const s = getState();
    expect(s.tabs.map((t) => t.id).indexOf(s.panes[id].tabId)).toBe(1);
    expect(s.focusedPaneId).toBe(id);
    expect(s.spaces[0].activeTabId).toBe(s.panes[id].tabId);
    // The focused pane of this space gives its folder; the shell is the first detected.
    expect(s.panes[id]).toMatchObject({ cwd: "/work/a", profileId: "zsh", state: "none", launchedAgent: false });
  });

  it("starts an agent in the space's folder with its provider, and a split from it starts a shell", () => {
    load_layout([{ id: "s", path: "/proj", tabs: [{ id: "t", root: leaf("a") }] }]);
    const agent = new_pane({ agentId: "claude", provider: "openrouter", model: "m" });
    expect(getState().panes[agent]).toMatchObject({ cwd: "/proj", state: "idle", launchedAgent: true, provider: "openrouter", model: "m" });
    const account = new_pane({ agentId: "codex", provider: "account" });
    expect(getState().panes[account].provider).toBeUndefined();
    setState((s) => ({ panes: { ...s.panes, [agent]: { ...s.panes[agent], cwd: "/proj/sub" } } }));
    reveal_pane(agent);
    const shell = split_focused("right");
    const s = getState();
    expect(s.panes[shell]).toMatchObject({ cwd: "/proj/sub", profileId: "zsh", launchedAgent: false });
    expect(s.panes[shell].agentId).toBeUndefined();
    const tab = s.tabs.find((t) => t.id === s.panes[agent].tabId)!;
    expect(tab.root).toMatchObject({ type: "split", dir: "row", a: leaf(agent), b: leaf(shell) });
    expect(tab.activePaneId).toBe(shell);
  });

  it("splits down on the focused pane and unzooms the tab", () => {
    load_layout([{ id: "s", tabs: [{ id: "t", root: split("x", "row", leaf("a"), leaf("b")), active: "a", zoomed: true }] }]);
    const id = split_focused("down");
    const tab = getState().tabs[0];
    expect(tab.zoomed).toBe(false);
    expect(tab.root).toMatchObject({ a: { type: "split", dir: "col", a: leaf("a"), b: leaf(id) }, b: leaf("b") });
  });

  it("refuses a split that would leave a pane too small, from every road, and says why", () => {
    load_layout([{ id: "s", tabs: [{ id: "t", root: split("x", "row", leaf("a"), leaf("b")), active: "b" }] }]);
    // The tab drawn 270 px wide and 500 high: each pane 132 × 500.
    plug({ tab_area: () => ({ width: 270, height: 500 }) });
    try {
      const before = getState().tabs;
      expect(split_focused("right")).toBe("");
      expect(getState().tabs).toBe(before);
      expect(getState().ui.toasts.at(-1)).toMatchObject({ title: "No room to split this pane" });
      expect(getState().ui.toasts.at(-1)!.description).toContain("12 columns");
      // Down there is room.
      const id = split_focused("down");
      expect(leaf_panes(getState().tabs[0].root)).toEqual(["a", "b", id]);
    } finally {
      plug({ tab_area: () => null });
    }
  });

  it("opens a tab when nothing is focused, and nothing without a space", () => {
    load_layout([{ id: "s" }]);
    const id = split_focused("right");
    expect(getState().tabs).toHaveLength(1);
    expect(getState().tabs[0].root).toEqual(leaf(id));
    load_layout([]);
    expect(new_pane({})).toBe("");
  });

  it("types text once the pane runs, and drops it for a pane never started within 30 s", () => {
    load_layout([{ id: "s" }]);
    const started = new_pane({ typeText: "hello" });
    const never = new_pane({ typeText: "lost" });
    vi.advanceTimersByTime(1000);
    setState((s) => ({ panes: { ...s.panes, [started]: { ...s.panes[started], ptyId: 3 } } }));
    vi.advanceTimersByTime(900);
    expect(typed).toEqual([[started, "hello"]]);
    vi.advanceTimersByTime(40_000);
    setState((s) => ({ panes: { ...s.panes, [never]: { ...s.panes[never], ptyId: 4 } } }));
    vi.advanceTimersByTime(5_000);
    expect(typed).toEqual([[started, "hello"]]);
  });
});

describe("closing", () => {
  const three = () =>
    load_layout([
      {
        id: "s",
        tabs: [
          { id: "t1", root: leaf("a") },
          { id: "t2", root: leaf("b") },
          { id: "t3", root: leaf("c") },
        ],
        active: "t2",
      },
    ]);

  it("closing the only pane of a tab removes it and focuses the next tab, else the previous", () => {
    three();
    setState({ focusedPaneId: "b" });
    close_pane("b");
    expect(tabIds()).toEqual(["t1", "t3"]);
    expect(getState().spaces[0].activeTabId).toBe("t3");
    expect(getState().focusedPaneId).toBe("c");
    expect(disposed).toEqual(["b"]);
    close_pane("c");
    expect(getState().spaces[0].activeTabId).toBe("t1");
    close_pane("a");
    expect(getState().spaces[0].activeTabId).toBeUndefined();
    expect(getState().focusedPaneId).toBeNull();
    expect(getState().panes).toEqual({});
  });

  it("closing the active pane of a split focuses the last pane of what remains", () => {
    load_layout([
      { id: "s", tabs: [{ id: "t", root: split("x", "row", leaf("a"), split("y", "col", leaf("b"), leaf("c"))), active: "a", zoomed: true }] },
    ]);
    close_pane("a");
    const tab = getState().tabs[0];
    expect(tab.root).toEqual(split("y", "col", leaf("b"), leaf("c")));
    expect(tab).toMatchObject({ activePaneId: "c", zoomed: false });
    expect(getState().focusedPaneId).toBe("c");
  });

  it("asks before closing an agent that works or waits, and closes on confirming", () => {
    load_layout([{ id: "s", tabs: [{ id: "t", root: split("x", "row", leaf("a"), leaf("b")) }] }], {
      b: { agentId: "claude", launchedAgent: true, state: "needs_you" },
    });
    close_pane("b");
    expect(getState().ui.prompt).toMatchObject({
      title: "Close this agent?",
      message: "It's waiting for your input. Closing the pane ends the agent and any processes it started.",
      confirmLabel: "Close",
      danger: true,
    });
    expect(getState().panes.b).toBeDefined();
    confirm();
    expect(getState().panes.b).toBeUndefined();
  });

  it("asks before closing a tab with working agents, counting them", () => {
    load_layout([{ id: "s", tabs: [{ id: "t", root: split("x", "row", leaf("a"), leaf("b")) }, { id: "u", root: leaf("c") }] }], {
      a: { agentId: "claude", state: "working" },
      b: { agentId: "codex", state: "working" },
    });
    close_tab("t");
    expect(getState().ui.prompt).toMatchObject({ title: "Close this tab?", message: "2 agents are still working here.", confirmLabel: "Close tab" });
    confirm();
    expect(tabIds()).toEqual(["u"]);
    expect(disposed.sort()).toEqual(["a", "b"]);
  });
});

describe("spaces", () => {
  it("reuses a space for the same folder: Windows-form paths ignore case, trailing separators count", () => {
    load_layout([{ id: "win", path: "c:\\code\\app" }, { id: "posix", path: "/home/u/App" }]);
    expect(open_space("C:\\Code\\App").id).toBe("win");
    expect(getState().activeSpaceId).toBe("win");
    expect(open_space("C:\\Code\\App\\").id).not.toBe("win");
    expect(open_space("/home/u/app").id).not.toBe("posix");
    expect(getState().spaces).toHaveLength(4);
  });

  it("names a new space after its folder and colours it by count", () => {
    load_layout(Array.from({ length: 8 }, (_, i) => ({ id: `s${i}` })));
    const ninth = open_space("/home/u/proj/");
    expect(ninth).toMatchObject({ name: "proj", color: 8, path: "/home/u/proj/" });
    expect(getState()).toMatchObject({ activeSpaceId: ninth.id, focusedPaneId: null });
    expect(open_space("/x", "Named").name).toBe("Named");
  });

  it("opens a chosen folder as a space with a shell tab; a cancelled dialog changes nothing", async () => {
    load_layout([{ id: "a", path: "/src/a", tabs: [{ id: "t", root: leaf("p") }] }]);
    answer("plugin:dialog|open", null);
    await pick_folder_space();
    expect(getState().spaces).toHaveLength(1);
    answer("plugin:dialog|open", "/src/b");
    await pick_folder_space();
    const s = getState();
    expect(s.spaces.map((sp) => sp.path)).toEqual(["/src/a", "/src/b"]);
    expect(s.panes[s.focusedPaneId!]).toMatchObject({ spaceId: s.spaces[1].id, cwd: "/src/b" });
    // The same folder again only brings its space back.
    await pick_folder_space();
    expect(getState().tabs).toHaveLength(2);
  });

  it("asks before removing a space with tabs, singular for one tab", () => {
    load_layout([{ id: "a", tabs: [{ id: "t", root: leaf("p") }] }, { id: "b", tabs: [{ id: "u", root: leaf("q") }] }]);
    remove_space("a");
    expect(getState().ui.prompt).toMatchObject({
      title: "Remove “a”?",
      message: "This closes 1 tab and ends their processes. Files on disk are not touched.",
      confirmLabel: "Remove space",
    });
    confirm();
    expect(getState().spaces.map((s) => s.id)).toEqual(["b"]);
    expect(getState()).toMatchObject({ activeSpaceId: "b", focusedPaneId: "q" });
    expect(disposed).toEqual(["p"]);
  });

  it.each([
    ["with tabs", [{ id: "t", root: leaf("p") }], ["Close x.ts?", "Remove “a”?"]],
    ["without tabs", undefined, ["Close x.ts?"]],
  ])("asks about the code view's unsaved files before removing a space %s", (_, tabs, titles) => {
    load_layout([{ id: "a", tabs }, { id: "b", tabs: [{ id: "u", root: leaf("q") }] }]);
    const code = { root: "/work/a", tabs: [{ path: "src/x.ts", dirty: true }] };
    forget_code_view("a");
    kept_view("a", "/work/a", () => code);
    remove_space("a");
    expect(getState().ui.prompt?.title).toBe(titles[0]);
    set_ui({ prompt: null });
    expect(getState().spaces.map((s) => s.id)).toEqual(["a", "b"]);
    remove_space("a");
    const asked: string[] = [];
    while (getState().ui.prompt) {
      asked.push(getState().ui.prompt!.title);
      confirm();
    }
    expect(asked).toEqual(titles);
    expect(getState().spaces.map((s) => s.id)).toEqual(["b"]);
    // The removed space's view is gone with it.
    expect(kept_view("a", "/work/a", () => ({ root: "/work/a", tabs: [] }))).not.toBe(code);
  });

  it("removes an empty space at once; removing the last one brings Home back with a shell", () => {
    load_layout([{ id: "only" }]);
    remove_space("only");
    const s = getState();
    expect(s.ui.prompt).toBeNull();
    expect(s.spaces).toHaveLength(1);
    expect(s.spaces[0]).toMatchObject({ name: "Home", path: "/home/u" });
    expect(s.tabs).toHaveLength(1);
    expect(s.focusedPaneId).toBe(leaf_panes(s.tabs[0].root)[0]);
  });
});

describe("tabs, focus and sizes", () => {
  const grid = split("cols", "row", split("l", "col", leaf("tl"), leaf("bl")), split("r", "col", leaf("tr"), leaf("br")));

  it("moves the focus by direction in a 2×2 grid", () => {
    load_layout([{ id: "s", tabs: [{ id: "t", root: grid, active: "tl" }] }]);
    move_focus("right");
    expect(getState().focusedPaneId).toBe("tr");
    move_focus("down");
    expect(getState().focusedPaneId).toBe("br");
    move_focus("down");
    expect(getState().focusedPaneId).toBe("br");
    expect(active_tab(getState())!.activePaneId).toBe("br");
  });

  it("resizes the focused pane: right on the right pane grows it, down to the limit", () => {
    load_layout([{ id: "s", tabs: [{ id: "t", root: split("x", "row", leaf("a"), leaf("b"), 0.14), active: "b" }] }]);
    resize_focused("right");
    expect((getState().tabs[0].root as { ratio: number }).ratio).toBeCloseTo(0.1);
    const before = getState().tabs;
    resize_focused("right");
    expect(getState().tabs).toBe(before);
  });

  it("holds a keyboard resize where the other pane would drop below its least size", () => {
    load_layout([{ id: "s", tabs: [{ id: "t", root: split("x", "row", leaf("a"), leaf("b"), 0.5), active: "a" }] }]);
    plug({ tab_area: () => ({ width: 400, height: 500 }) });
    try {
      for (let i = 0; i < 10; i++) resize_focused("right");
      const ratio = (getState().tabs[0].root as { ratio: number }).ratio;
      // b keeps 120 px of the 400: a at most 400 − 6 − 120 = 274 px, a ratio of 277/400.
      expect(ratio).toBeCloseTo(277 / 400);
    } finally {
      plug({ tab_area: () => null });
    }
  });

  it("cycles and picks tabs of the active space only when they exist", () => {
    load_layout([{ id: "s", tabs: [{ id: "t1", root: leaf("a") }, { id: "t2", root: leaf("b") }, { id: "t3", root: leaf("c") }] }, { id: "o", tabs: [{ id: "x", root: leaf("d") }] }]);
    goto_tab(9);
    expect(getState().spaces[0].activeTabId).toBe("t3");
    goto_tab(5);
    expect(getState().spaces[0].activeTabId).toBe("t3");
    cycle_tab(1);
    expect(getState().spaces[0].activeTabId).toBe("t1");
    cycle_tab(-1);
    expect(getState()).toMatchObject({ focusedPaneId: "c" });
    setState({ activeSpaceId: "o" });
    const before = getState();
    cycle_tab(1);
    expect(getState()).toBe(before);
  });

  it("keeps a tab zoomed only when revealing its zoomed pane; zoom needs two panes", () => {
    load_layout([
      { id: "s", tabs: [{ id: "t", root: split("x", "row", leaf("a"), leaf("b")), active: "a", zoomed: true }, { id: "u", root: leaf("c") }] },
    ]);
    reveal_pane("a");
    expect(getState().tabs[0].zoomed).toBe(true);
    reveal_pane("b");
    expect(getState().tabs[0].zoomed).toBe(false);
    toggle_zoom();
    expect(getState().tabs[0].zoomed).toBe(true);
    reveal_pane("c");
    toggle_zoom();
    expect(getState().tabs[1].zoomed).toBeFalsy();
  });
});
