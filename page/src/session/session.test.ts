import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { getState, setState } from "../state/app_state";
import { answer, reset_fake, sent } from "../test/fake_ipc";
import { leaf, load_layout, split } from "../test/layout_fixture";
import { reset_session_for_tests, restore_session, save_session, watch_layout_changes } from "./session";
import { plug_quiet } from "../test/stand_ins";

plug_quiet("refresh_window_title");

const saves = () => sent.filter((s) => s.cmd === "save_json");
let unwatch: (() => void) | undefined;

beforeEach(() => {
  reset_fake();
  reset_session_for_tests();
  answer("save_json", null);
  vi.useFakeTimers();
  load_layout([{ id: "s", tabs: [{ id: "t", root: split("x", "row", leaf("a"), leaf("b")) }] }]);
});
afterEach(() => {
  unwatch?.();
  unwatch = undefined;
  vi.useRealTimers();
});

describe("save_session", () => {
  it("sends two identical snapshots only once", async () => {
    await save_session();
    await save_session();
    expect(saves()).toHaveLength(1);
    expect(saves()[0].args).toMatchObject({ name: "session", value: { version: 1, activeSpaceId: "s" } });
  });

  it("never writes before the layout exists", async () => {
    setState({ ready: false });
    await save_session();
    expect(saves()).toHaveLength(0);
  });

  it("does not retry a failed save until the layout changes", async () => {
    answer("save_json", () => {
      throw new Error("disk full");
    });
    await save_session();
    await save_session();
    expect(saves()).toHaveLength(1);
    setState((s) => ({ panes: { ...s.panes, a: { ...s.panes.a, cwd: "/elsewhere" } } }));
    await save_session();
    expect(saves()).toHaveLength(2);
  });
});

describe("watch_layout_changes", () => {
  it("saves 800 ms after a layout change, checked 250 ms after the first change", () => {
    unwatch = watch_layout_changes();
    setState((s) => ({ spaces: s.spaces.map((sp) => ({ ...sp, name: "renamed" })) }));
    setState((s) => ({ spaces: s.spaces.map((sp) => ({ ...sp, pinned: true })) }));
    vi.advanceTimersByTime(250 + 799);
    expect(saves()).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(saves()).toHaveLength(1);
    expect(saves()[0].args.value).toMatchObject({ spaces: [{ name: "renamed", pinned: true }] });
  });

  it("leaves a focus change to the periodic save", () => {
    unwatch = watch_layout_changes();
    setState({ windowFocused: false });
    vi.advanceTimersByTime(2000);
    // The first check records the layout and saves it.
    expect(saves()).toHaveLength(1);
    setState({ focusedPaneId: "b" });
    setState((s) => ({ tabs: s.tabs.map((t) => ({ ...t, activePaneId: "b" })) }));
    vi.advanceTimersByTime(5000);
    expect(saves()).toHaveLength(1);
  });
});

describe("restore_session", () => {
  it("restores a valid document into the state", () => {
    const doc = {
      version: 1,
      activeSpaceId: "w",
      spaces: [{ id: "w", name: "work", path: "/w", color: 0, activeTabId: "wt" }],
      tabs: [{ id: "wt", spaceId: "w", root: leaf("wp"), activePaneId: "wp" }],
      panes: [{ id: "wp", tabId: "wt", spaceId: "w", profileId: "bash", launchedAgent: false, cwd: "/w" }],
    };
    expect(restore_session(doc)).toBe(true);
    expect(getState()).toMatchObject({ activeSpaceId: "w", focusedPaneId: "wp" });
    expect(Object.keys(getState().panes)).toEqual(["wp"]);
  });

  it("refuses a foreign document and keeps it inside every later save", async () => {
    const foreign = { version: 2, layout: "from a newer build" };
    expect(restore_session(foreign)).toBe(false);
    await save_session();
    expect(saves()[0].args.value).toMatchObject({ version: 1, setAside: { document: foreign } });
  });
});
