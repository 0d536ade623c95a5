import { beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { getState, initial_state, setState } from "../state/app_state";
import { answer, reset_fake, sent } from "../test/fake_ipc";
import { plug, plugins } from "./plugins";

const logged = () => sent.filter((s) => s.cmd === "log_page_error").map((s) => String(s.args.text).split("\n")[0]);
const toasts = () => getState().ui.toasts.map((t) => `${t.kind}: ${t.title} — ${t.description}`);

beforeEach(() => {
  reset_fake();
  answer("log_page_error", null);
  setState(initial_state(), true);
});

describe("the plug-in registry", () => {
  it("calls what a module plugged in", () => {
    const focused: string[] = [];
    plug({ focus_terminal: (id) => void focused.push(id), last_screen_lines: () => ["$ ls"] });
    plugins.focus_terminal("p1");
    expect(focused).toEqual(["p1"]);
    expect(plugins.last_screen_lines("p1")).toEqual(["$ ls"]);
    expect(logged()).toEqual([]);
  });

  // Nothing done and nothing said would leave the user with a window that
  // quietly stops doing what was asked.
  it("throws on an entry no module filled, logs each call and tells the user once", () => {
    expect(() => plugins.restart_pane("p1")).toThrow("No module provides restart_pane");
    expect(() => plugins.restart_pane("p2")).toThrow("No module provides restart_pane");
    expect(() => plugins.new_pane({})).toThrow("No module provides new_pane");
    expect(logged()).toEqual([
      "Part of the window didn't load: Error: No module provides restart_pane",
      "Page: Error: No module provides restart_pane",
      "Part of the window didn't load: Error: No module provides new_pane",
    ]);
    expect(toasts()).toEqual([
      "error: Part of the window didn't load — No module provides restart_pane",
      "error: Part of the window didn't load — No module provides new_pane",
    ]);
  });

  it("takes an entry plugged in after a failed call", () => {
    expect(() => plugins.clear_terminal("p1")).toThrow();
    const cleared: string[] = [];
    plug({ clear_terminal: (id) => void cleared.push(id) });
    plugins.clear_terminal("p1");
    expect(cleared).toEqual(["p1"]);
  });
});
