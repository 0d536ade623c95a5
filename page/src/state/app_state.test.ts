import { beforeEach, describe, expect, it, vi } from "vitest";
import { app_store, getState, initial_state, setState, subscribe } from "./app_state";
import { close_transient, flash_pane, set_ui, update_pane, update_space, update_tab } from "./actions";
import type { Pane } from "./types";

function pane(id: string): Pane {
  return {
    id, tabId: "t1", spaceId: "s1", profileId: "bash", launchedAgent: false, cwd: "/w",
    title: "", titleSpinning: false, state: "none", stateSince: 0, createdAt: 0,
  };
}

beforeEach(() => {
  setState(initial_state(), true);
});

describe("state update rule", () => {
  it("notifies nobody for an identical state, and listeners in order with (next, previous) otherwise", () => {
    const seen: string[] = [];
    const un1 = subscribe((next, prev) => seen.push(`a:${prev.ready}->${next.ready}`));
    const un2 = subscribe(() => seen.push("b"));
    setState((s) => s);
    setState(getState());
    expect(seen).toEqual([]);
    setState({ ready: true });
    expect(seen).toEqual(["a:false->true", "b"]);
    un1();
    un2();
  });

  it("merges top-level keys into a fresh object and keeps untouched records", () => {
    const before = getState();
    setState({ home: "/home/u" });
    const after = getState();
    expect(after).not.toBe(before);
    expect(after.home).toBe("/home/u");
    expect(after.ui).toBe(before.ui);
    expect(after.settings).toBe(before.settings);
  });

  it("replaces the state only with the replace flag", () => {
    const fresh = initial_state();
    app_store.setState(fresh, true);
    expect(getState()).toBe(fresh);
  });
});

describe("state functions", () => {
  beforeEach(() => {
    setState({
      panes: { p1: pane("p1") },
      tabs: [{ id: "t1", spaceId: "s1", root: { type: "leaf", paneId: "p1" }, activePaneId: "p1" }],
      spaces: [{ id: "s1", name: "w", path: "/w", color: 0 }],
    });
  });

  it("update_pane with an unknown id or unchanged values notifies nobody", () => {
    const listener = vi.fn();
    const un = subscribe(listener);
    update_pane("nope", { title: "x" });
    update_pane("p1", { title: "", state: "none" });
    expect(listener).not.toHaveBeenCalled();
    const before = getState().panes.p1;
    update_pane("p1", { title: "build" });
    expect(listener).toHaveBeenCalledTimes(1);
    expect(getState().panes.p1).toEqual({ ...before, title: "build" });
    expect(before.title).toBe("");
    un();
  });

  it("update_tab and update_space copy the list and the matching record", () => {
    const tabs = getState().tabs;
    const spaces = getState().spaces;
    update_tab("t1", { name: "x" });
    update_space("s1", { pinned: true });
    expect(getState().tabs).not.toBe(tabs);
    expect(getState().tabs[0].name).toBe("x");
    expect(tabs[0].name).toBeUndefined();
    expect(getState().spaces[0].pinned).toBe(true);
    expect(spaces[0].pinned).toBeUndefined();
  });

  it("close_transient closes menus and pickers but not dialogs", () => {
    set_ui({ launcher: { x: 1, y: 2 }, palette: true, menu: { x: 0, y: 0, items: [] }, clipPicker: true, settings: true });
    close_transient();
    const ui = getState().ui;
    expect([ui.launcher, ui.palette, ui.menu, ui.clipPicker, ui.peek, ui.settings]).toEqual([null, false, null, false, null, true]);
  });

  it("flash_pane clears only its own flash after 1400 ms", () => {
    vi.useFakeTimers();
    try {
      flash_pane("p1", "Copied");
      vi.advanceTimersByTime(1000);
      flash_pane("p1", "Again");
      vi.advanceTimersByTime(400);
      expect(getState().ui.flash?.text).toBe("Again");
      vi.advanceTimersByTime(1000);
      expect(getState().ui.flash).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
