import { beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { answer, reset_fake, sent_names } from "../test/fake_ipc";
import { plug } from "../registry/plugins";
import { getState, initial_state, setState } from "../state/app_state";
import type { Space } from "../state/types";
import { open_launch_request, path_key, space_for_folder } from "./launch";

const space = (id: string, path: string): Space => ({ id, name: id, path, color: 0 });

describe("space_for_folder", () => {
  const win = [space("work", "C:\\Work"), space("app", "C:\\Work\\App"), space("home", "C:\\Users\\me")];
  const posix = [space("root", "/"), space("code", "/home/me/code"), space("app", "/home/me/code/app"), space("App", "/home/me/code/App")];

  it.each([
    [win, "c:\\work\\app\\src\\", "app"],
    [win, "C:\\Work\\App", "app"],
    [win, "C:\\WORK", "work"],
    [win, "C:\\Workshop", undefined],
    [win, "C:\\Users\\me\\proj", "home"],
    [posix, "/home/me/code/app/src/", "app"],
    [posix, "/home/me/code/App", "App"],
    [posix, "/home/me/code/apple", "code"],
    [posix, "/etc", "root"],
    [posix.slice(1), "/home/me/codex", undefined],
  ])("%#: %s opens in %s", (spaces, folder, id) => {
    expect(space_for_folder(spaces, folder)?.id).toBe(id);
  });

  it("picks the longest path as written, the first in space order on a tie", () => {
    expect(space_for_folder([space("a", "/w/x"), space("b", "/w/x/")], "/w/x/y")?.id).toBe("b");
    expect(space_for_folder([space("a", "/w/x"), space("b", "/w/x")], "/w/x")?.id).toBe("a");
  });

  it.each([
    ["/", "/"],
    ["///", "/"],
    ["/a/b/", "/a/b"],
    ["C:\\", "c:"],
    ["D:\\Dir\\\\", "d:\\dir"],
  ])("normalises %s to %s", (path, key) => {
    expect(path_key(path).key).toBe(key);
  });
});

describe("open_launch_request", () => {
  const open_space = vi.fn((path: string) => space("new", path));
  const new_pane = vi.fn(() => "p");
  const launch_agent = vi.fn();

  beforeEach(() => {
    reset_fake();
    answer("plugin:window|set_focus", null);
    answer("path_exists", true);
    open_space.mockClear();
    new_pane.mockClear();
    launch_agent.mockClear();
    plug({ open_space, new_pane, launch_agent });
    setState(initial_state(), true);
    setState({ home: "/home/me", spaces: [space("home", "/home/me"), space("app", "/home/me/app")] });
  });

  it("opens a request without a folder at home, as a new tab", async () => {
    await open_launch_request({ cwd: null, agent: null });
    expect(open_space).not.toHaveBeenCalled();
    expect(new_pane).toHaveBeenCalledWith({ spaceId: "home", cwd: "/home/me", where: "tab" });
    expect(sent_names()).toEqual(["plugin:window|set_focus"]);
  });

  it("starts the agent in the matching space with the folder as working folder", async () => {
    await open_launch_request({ cwd: "/home/me/app/src", agent: "claude" });
    expect(launch_agent).toHaveBeenCalledWith("app", "claude", "/home/me/app/src");
    expect(new_pane).not.toHaveBeenCalled();
  });

  it("opens a new space for a folder outside every space", async () => {
    await open_launch_request({ cwd: "/srv/data", agent: null });
    expect(open_space).toHaveBeenCalledWith("/srv/data");
    expect(new_pane).toHaveBeenCalledWith({ spaceId: "new", cwd: "/srv/data", where: "tab" });
  });

  it.each([
    ["/srv/gone", null],
    ["/home/me/app/gone", "claude"],
  ])("says a folder %s that does not exist is not found and opens nothing", async (cwd, agent) => {
    answer("path_exists", ({ path }) => path !== cwd);
    await open_launch_request({ cwd, agent });
    expect(open_space).not.toHaveBeenCalled();
    expect(new_pane).not.toHaveBeenCalled();
    expect(launch_agent).not.toHaveBeenCalled();
    expect(getState().spaces.map((s) => s.id)).toEqual(["home", "app"]);
    expect(getState().ui.toasts.map((t) => [t.kind, t.title, t.description])).toEqual([["error", "Folder not found", cwd]]);
    expect(sent_names()).toEqual(["path_exists", "path_exists", "plugin:window|set_focus"]);
  });

  it("refuses a path that is there but is no folder (a file, a FIFO) the same way", async () => {
    const cwd = "/home/me/app/notes.txt";
    answer("path_exists", ({ path, folder }) => path !== cwd || !folder);
    await open_launch_request({ cwd, agent: null });
    expect(open_space).not.toHaveBeenCalled();
    expect(new_pane).not.toHaveBeenCalled();
    expect(getState().ui.toasts.map((t) => [t.kind, t.title, t.description])).toEqual([["error", "Not a folder", cwd]]);
  });
});
