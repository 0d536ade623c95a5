import { beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
vi.stubGlobal("document", { visibilityState: "visible" });
vi.stubGlobal("requestAnimationFrame", (fn: () => void) => setTimeout(fn, 16));
import { answer, reset_fake, sent } from "../test/fake_ipc";
import { getState, initial_state, setState } from "../state/app_state";
import type { Space } from "../state/types";
import { poll_git, refresh_git_info } from "./git_poll";

const space = (id: string, path: string): Space => ({ id, name: id, path, color: 0 });
const info = (branch: string, changed = 0) => ({ isRepo: true, root: "/r", branch, changed });

beforeEach(() => {
  reset_fake();
  setState(initial_state(), true);
  setState({ spaces: [space("a", "/a"), space("b", "/b")], activeSpaceId: "b" });
});

describe("refresh_git_info", () => {
  it("stores answers, keeps an equal stored record, and drops a space's record when its folder cannot be read", async () => {
    answer("git_info", (args: Record<string, unknown>) => info(args.path === "/a" ? "main" : "dev"));
    await refresh_git_info();
    const first = getState().git;
    expect(first.a.branch).toBe("main");
    answer("git_info", (args: Record<string, unknown>) => info(args.path === "/a" ? "main" : "dev"));
    await refresh_git_info();
    expect(getState().git).toBe(first);
    answer("git_info", (args: Record<string, unknown>) => {
      if (args.path === "/b") throw new Error("The folder \u201C/b\u201D doesn't exist.");
      return info("main");
    });
    await refresh_git_info("b");
    expect(sent.at(-1)).toEqual({ cmd: "git_info", args: { path: "/b" } });
    expect(getState().git.a).toBe(first.a);
    expect("b" in getState().git).toBe(false);
  });
});

describe("poll_git", () => {
  async function settle() {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  }

  it("refreshes all spaces on every sixth tick, the active one otherwise, never overlapping", async () => {
    const resolvers: (() => void)[] = [];
    answer("git_info", () => new Promise((r) => resolvers.push(() => r(info("main")))));
    const paths = () => sent.map((s) => s.args.path);
    poll_git();
    poll_git();
    expect(paths()).toEqual(["/a", "/b"]);
    resolvers.splice(0).forEach((r) => r());
    await settle();
    for (let i = 1; i <= 6; i++) {
      poll_git();
      resolvers.splice(0).forEach((r) => r());
      await settle();
    }
    expect(paths()).toEqual(["/a", "/b", "/b", "/b", "/b", "/b", "/b", "/a", "/b"]);
  });

  it("skips while the window is unfocused", () => {
    answer("git_info", info("main"));
    setState({ windowFocused: false });
    poll_git();
    expect(sent).toEqual([]);
  });
});
