import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
vi.stubGlobal("document", { visibilityState: "visible" });
vi.stubGlobal("requestAnimationFrame", (fn: () => void) => setTimeout(fn, 16));
import { answer, emit, refuse_listen, reset_fake, sent, sent_names } from "../test/fake_ipc";
import { plug } from "../registry/plugins";
import { getState, initial_state, setState } from "../state/app_state";
import type { Space } from "../state/types";
import { update_settings } from "../settings/update";
import { boot_ui } from "./boot_ui";
import { plug_quiet } from "../test/stand_ins";

plug_quiet("apply_terminal_settings", "focus_terminal", "connect_terminals", "settle_visible_panes", "install_focus_handler", "install_file_drop", "watch_layout_changes", "install_copy_hook", "load_clipboard", "load_snippets", "start_status_tick", "start_spinner");

let spaces: Space[];
const new_pane = vi.fn(() => "p1");
const restore_session = vi.fn(() => true);
const show_onboarding = vi.fn();

function host(answers: Record<string, unknown> = {}) {
  const base: Record<string, unknown> = {
    pty_reset: 0,
    home_dir: "/home/me",
    os_build: 22631,
    load_json: (args: Record<string, unknown>) => (args.name === "session" ? { version: 1, spaces: [{}] } : null),
    save_json: null,
    app_info: { version: "0.2.5", configDir: "/cfg", profile: "e2e", isRelease: true },
    list_profiles: { shells: [{ id: "bash", name: "Bash", kind: "bash", program: "/bin/bash", args: [] }], agents: [], editor: null },
    take_launch_request: null,
    git_info: { isRepo: false, root: null, branch: null, changed: 0 },
    "plugin:window|set_focus": null,
    "plugin:window|destroy": null,
    "plugin:event|listen": null,
    ...answers,
  };
  for (const [cmd, value] of Object.entries(base)) answer(cmd, value);
}

beforeEach(() => {
  vi.useFakeTimers();
  reset_fake();
  setState(initial_state(), true);
  spaces = [];
  new_pane.mockClear();
  show_onboarding.mockClear();
  restore_session.mockClear();
  plug({
    open_space: (path: string, name?: string) => {
      const sp = { id: `s${spaces.length}`, name: name ?? path, path, color: spaces.length };
      spaces.push(sp);
      setState({ spaces: [...spaces], activeSpaceId: sp.id });
      return sp;
    },
    new_pane,
    show_onboarding,
    restore_session,
    prepare_terminals: () => Promise.resolve(),
    sync_explorer_menu: () => Promise.resolve(),
    save_session: () => Promise.resolve(),
    confirm_unsaved_files: (_spaceIds, then) => then(),
  });
});
afterEach(() => vi.useRealTimers());

describe("boot_ui", () => {
  it("resets panes and loads in parallel, and sets the start-up state in one update", async () => {
    host({ load_json: (args: Record<string, unknown>) => (args.name === "settings" ? { fontSize: 20 } : null) });
    const updates: string[][] = [];
    const un = (await import("../state/app_state")).subscribe((n, p) =>
      updates.push(Object.keys(n).filter((k) => n[k as keyof typeof n] !== p[k as keyof typeof p])),
    );
    await boot_ui();
    un();
    expect(sent_names().slice(0, 9)).toEqual([
      "pty_reset", "home_dir", "os_build", "load_json", "load_json", "app_info", "save_json", "list_profiles", "take_launch_request",
    ]);
    expect(sent[6].args).toMatchObject({ name: "settings", value: { settingsVersion: 3, fontSize: 13.5 } });
    expect(updates[0].sort()).toEqual(["home", "osBuild", "profile", "settings"]);
    expect(getState()).toMatchObject({ home: "/home/me", profile: "e2e", ready: true });
    expect(getState().profiles.shells).toHaveLength(1);
  });

  it("asks the host for everything while the fonts load, and makes no terminal before they are in", async () => {
    host({ load_json: (args: Record<string, unknown>) => (args.name === "settings" ? { settingsVersion: 3, restoreSession: false } : null) });
    let fonts_in = () => {};
    const booted = boot_ui(new Promise<void>((r) => (fonts_in = r)));
    await vi.waitFor(() => expect(sent_names()).toContain("take_launch_request"));
    expect(spaces).toEqual([]);
    expect(getState().ready).toBe(false);
    fonts_in();
    await booted;
    expect(spaces).toHaveLength(1);
    expect(getState().ready).toBe(true);
  });

  it("with restoreSession off starts a Home space at home with one shell tab", async () => {
    host({ load_json: (args: Record<string, unknown>) => (args.name === "settings" ? { settingsVersion: 3, restoreSession: false } : { version: 1, spaces: [{}] }) });
    await boot_ui();
    expect(restore_session).not.toHaveBeenCalled();
    expect(spaces).toEqual([{ id: "s0", name: "Home", path: "/home/me", color: 0 }]);
    expect(new_pane).toHaveBeenCalledTimes(1);
    expect(new_pane).toHaveBeenCalledWith({ spaceId: "s0", where: "tab" });
    expect(sent_names()).not.toContain("save_json");
  });

  it("opens a launch request inside home as a tab of Home, with no extra shell tab", async () => {
    host({ load_json: null, take_launch_request: { cwd: "/home/me/proj", agent: null } });
    await boot_ui();
    expect(spaces.map((s) => s.name)).toEqual(["Home"]);
    expect(new_pane.mock.calls).toEqual([[{ spaceId: "s0", cwd: "/home/me/proj", where: "tab" }]]);
  });

  it("uses a restored session and sends no launch work without a request", async () => {
    host();
    await boot_ui();
    expect(restore_session).toHaveBeenCalledWith({ version: 1, spaces: [{}] });
    expect(spaces).toEqual([]);
    expect(new_pane).not.toHaveBeenCalled();
    expect(show_onboarding).toHaveBeenCalledTimes(1);
  });

  it("goes on with neutral values and shows only the profile failure", async () => {
    host({ pty_reset: undefined, list_profiles: undefined, take_launch_request: undefined, app_info: undefined, load_json: undefined });
    reset_fake();
    for (const [cmd, v] of Object.entries({ home_dir: "/h", save_json: null, git_info: null, "plugin:window|set_focus": null })) answer(cmd, v);
    await boot_ui();
    expect(getState()).toMatchObject({ home: "/h", osBuild: 0, profile: null, ready: true });
    expect(getState().ui.toasts.map((t) => t.title)).toEqual(["Couldn't detect shells"]);
    expect(spaces.map((s) => s.path)).toEqual(["/h"]);
  });

  it("opens later launch requests from \"open-request\"", async () => {
    host({ load_json: null });
    await boot_ui();
    new_pane.mockClear();
    emit("open-request", { cwd: "/srv/x", agent: null });
    await vi.waitFor(() => expect(spaces.map((s) => s.path)).toEqual(["/home/me", "/srv/x"]));
    expect(new_pane).toHaveBeenCalledWith({ spaceId: "s1", cwd: "/srv/x", where: "tab" });
  });

  it("tells the host it listens for \"open-request\", then opens them one after another in the order they came", async () => {
    // The first folder's check answers last.
    const checked = (args: Record<string, unknown>) => new Promise((r) => setTimeout(() => r(true), args.path === "/srv/a" ? 50 : 0));
    host({ load_json: null, path_exists: checked });
    await boot_ui();
    await vi.waitFor(() => expect(sent).toContainEqual({ cmd: "plugin:event|listen", args: { event: "open-request" } }));
    emit("open-request", { cwd: "/srv/a", agent: null });
    emit("open-request", { cwd: "/srv/b", agent: null });
    await vi.advanceTimersByTimeAsync(100);
    expect(spaces.map((s) => s.path)).toEqual(["/home/me", "/srv/a", "/srv/b"]);
  });

  // Status and pane ends come only through these events: a page that could
  // not subscribe says so, where the user and the log see it.
  it.each([
    ["pane-meta", "Couldn't follow the panes' status"],
    ["pane-exit", "Couldn't follow the panes' ends"],
  ])("tells the user and the log when it can't subscribe to %s", async (event, said) => {
    host({ load_json: null, log_page_error: null });
    refuse_listen(event, "The window bridge is not available.");
    await boot_ui();
    await vi.advanceTimersByTimeAsync(0);
    expect(getState().ui.toasts.map((t) => [t.kind, t.title, t.description])).toContainEqual([
      "error",
      said,
      "The window bridge is not available.",
    ]);
    expect(sent.filter((s) => s.cmd === "log_page_error").map((s) => s.args.text)).toContainEqual(
      `${said}: The window bridge is not available.`,
    );
  });

  it("flushes a pending settings save on the close request, then destroys the window", async () => {
    host({ load_json: null });
    await boot_ui();
    expect(sent).toContainEqual({ cmd: "plugin:event|listen", args: { event: "window:close-requested" } });
    sent.length = 0;
    update_settings({ fontSize: 18 });
    emit("window:close-requested", {});
    await vi.advanceTimersByTimeAsync(0);
    // Start-up's lazily loaded modules (update checks, What's new) may still
    // be calling the host: only the save and the destroy are in question.
    const closing = sent.filter((c) => c.cmd === "save_json" || c.cmd === "plugin:window|destroy");
    expect(closing.map((c) => c.cmd)).toEqual(["save_json", "plugin:window|destroy"]);
    expect(closing[0].args).toMatchObject({ name: "settings", value: { fontSize: 18 } });
  });
});
