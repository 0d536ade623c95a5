import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { answer, reset_fake, sent, sent_names } from "../test/fake_ipc";
import { plug } from "../registry/plugins";
import { getState, initial_state, setState } from "../state/app_state";
import { DEFAULT_SETTINGS, default_settings } from "../state/settings";
import { migrate_settings } from "./migrate";
import { clamp_code_width, commit_number, step_font_size } from "./ranges";
import { add_custom_agent, remove_custom_agent, reset_settings, update_settings } from "./update";

describe("defaults", () => {
  it("has the 38 settings at version 3", () => {
    expect(Object.keys(DEFAULT_SETTINGS)).toHaveLength(38);
    expect(DEFAULT_SETTINGS.settingsVersion).toBe(3);
  });
});

describe("migrate_settings", () => {
  const old = { theme: "x", fontFamily: "Mono", fontSize: 20, lineHeight: 1.5, sidebarWidth: 300, scrollback: 5000 };

  it("gives the defaults, unsaved, when nothing was stored", () => {
    for (const stored of [null, undefined, "text", [1]]) {
      expect(migrate_settings(stored)).toEqual({ settings: default_settings(), save_now: false });
    }
  });

  it.each([
    ["no version", {}, ["theme", "fontFamily", "fontSize", "lineHeight", "sidebarWidth"]],
    ["version 1", { settingsVersion: 1 }, ["theme", "fontFamily", "fontSize", "lineHeight", "sidebarWidth"]],
    ["version 2", { settingsVersion: 2 }, ["theme"]],
  ])("from %s drops the changed keys and saves at once", (_, version, dropped) => {
    const { settings, save_now } = migrate_settings({ ...old, ...version });
    expect(save_now).toBe(true);
    expect(settings.settingsVersion).toBe(3);
    expect(settings.scrollback).toBe(5000);
    for (const key of Object.keys(old) as (keyof typeof old)[]) {
      expect(settings[key]).toBe(dropped.includes(key) ? DEFAULT_SETTINGS[key] : old[key]);
    }
  });

  it("uses a version-3 record unchanged, defaults only for missing keys, and does not save", () => {
    const { settings, save_now } = migrate_settings({ ...old, settingsVersion: 3, extra: 1 });
    expect(save_now).toBe(false);
    expect(settings).toMatchObject({ ...old, extra: 1, cursorStyle: "bar" });
  });

  it("merges a higher version, marks it 3 and saves it", () => {
    const { settings, save_now } = migrate_settings({ ...old, settingsVersion: 4 });
    expect(save_now).toBe(true);
    expect(settings).toMatchObject({ ...old, settingsVersion: 3 });
  });
});

describe("a stored record is read with the dialog's rules", () => {
  const agent = { id: "custom-1", name: "Mine", command: "mine --go" };
  it.each([
    ["a wide sidebar", { sidebarWidth: 10000 }, { sidebarWidth: 400 }],
    ["a narrow sidebar", { sidebarWidth: 10 }, { sidebarWidth: 200 }],
    ["a font size in words", { fontSize: "huge" }, { fontSize: 13.5 }],
    ["a font size as text", { fontSize: "14" }, { fontSize: 13.5 }],
    ["a tiny font", { fontSize: 2 }, { fontSize: 8 }],
    ["a font size of null", { fontSize: null }, { fontSize: 13.5 }],
    ["an endless scrollback", { scrollback: 1e12 }, { scrollback: 200000 }],
    ["a loud chime", { notifyVolume: 7 }, { notifyVolume: 1 }],
    ["a tall line", { lineHeight: 9 }, { lineHeight: 2 }],
    ["a short clipboard", { clipboardMax: 1 }, { clipboardMax: 20 }],
    ["a narrow code view", { codeWidth: 10 }, { codeWidth: 380 }],
    ["letter spacing as text", { letterSpacing: "2px" }, { letterSpacing: 0 }],
    ["a switch as text", { webgl: "no", notifications: 0 }, { webgl: true, notifications: true }],
    ["a theme that is a number", { theme: 5 }, { theme: "corvane-ink" }],
    ["an unknown cursor", { cursorStyle: "beam" }, { cursorStyle: "bar" }],
    ["a known cursor", { cursorStyle: "block" }, { cursorStyle: "block" }],
    ["an unknown provider", { defaultProvider: "cloud" }, { defaultProvider: "account" }],
    ["folded sections not a list", { sidebarCollapsed: "spaces" }, { sidebarCollapsed: [] }],
    ["folded sections with junk", { sidebarCollapsed: ["spaces", 3] }, { sidebarCollapsed: ["spaces"] }],
    ["agents with broken entries", { customAgents: [agent, { id: "x" }, null, { ...agent, name: " " }] }, { customAgents: [agent] }],
    ["agents not a list", { customAgents: {} }, { customAgents: [] }],
    ["values in range", { sidebarWidth: 300, fontSize: 15.5 }, { sidebarWidth: 300, fontSize: 15.5 }],
  ])("%s", (_, stored, expected) => {
    const { settings, save_now } = migrate_settings({ settingsVersion: 3, ...stored });
    expect(settings).toMatchObject(expected);
    expect(save_now).toBe(false);
  });

  it("keeps keys it does not know as they are", () => {
    expect(migrate_settings({ settingsVersion: 3, legacy: { a: 1 } }).settings).toMatchObject({ legacy: { a: 1 } });
  });
});

describe("number fields", () => {
  it.each([
    ["fontSize", "5", 13.5, 8],
    ["fontSize", "40", 13.5, 32],
    ["fontSize", "abc", 14, 14],
    ["fontSize", "", 14, 8],
    ["fontSize", "7.3", 14, 8],
    ["fontSize", "13.3", 14, 13.3],
    ["fontSize", "Infinity", 14, 14],
    ["fontSize", " 12.25 ", 14, 12.25],
    ["lineHeight", "0.5", 1.25, 1],
    ["scrollback", "999999", 10000, 200000],
    ["notifyVolume", "-1", 0.7, 0],
    ["sidebarWidth", "150", 248, 200],
    ["clipboardMax", "5000", 200, 1000],
    ["letterSpacing", "-3", 0, -3],
  ] as const)("%s typed %j over %d stores %d", (key, text, current, stored) => {
    expect(commit_number(key, text, current)).toBe(stored);
  });

  it.each([
    [13.5, 0, 13.5],
    [20, 0, 13.5],
    [13.5, 1, 14.5],
    [32, 1, 32],
    [8.5, -1, 8],
  ])("font size %d stepped by %d gives %d", (size, step, out) => {
    expect(step_font_size(size, step)).toBe(out);
  });

  it("keeps the code view between 380 and the window width less 420", () => {
    expect(clamp_code_width(2000, 1600)).toBe(1180);
    expect(clamp_code_width(100, 1600)).toBe(380);
    expect(clamp_code_width(720, 700)).toBe(380);
  });
});

describe("update_settings", () => {
  const sync = vi.fn(() => Promise.resolve());
  const apply = vi.fn();

  beforeEach(() => {
    reset_fake();
    answer("save_json", null);
    answer("clipboard_watch", null);
    answer("list_profiles", (args: Record<string, unknown>) => ({ shells: [], agents: args.customAgents, editor: null }));
    setState(initial_state(), true);
    sync.mockClear();
    apply.mockClear();
    plug({ sync_explorer_menu: sync, apply_terminal_settings: apply });
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it("merges, re-applies terminals and saves 300 ms later without side commands", () => {
    update_settings({ fontSize: 15 });
    expect(getState().settings.fontSize).toBe(15);
    expect(apply).toHaveBeenCalledTimes(1);
    expect(sent_names()).toEqual([]);
    vi.advanceTimersByTime(300);
    expect(sent_names()).toEqual(["save_json"]);
  });

  it("clipboardHistory sends clipboard_watch; explorerMenu syncs forced", () => {
    update_settings({ clipboardHistory: false, explorerMenu: false });
    expect(sent).toContainEqual({ cmd: "clipboard_watch", args: { enabled: false } });
    expect(sync).toHaveBeenCalledWith(true);
  });

  it("removing the last custom agent re-detects profiles and re-syncs the menu", async () => {
    expect(add_custom_agent("  ", "x")).toBe(false);
    expect(add_custom_agent("Mine", "  run-me --fast ")).toBe(true);
    const agent = getState().settings.customAgents[0];
    expect(agent).toMatchObject({ name: "Mine", command: "run-me --fast" });
    expect(agent.id).toMatch(/^custom-[0-9a-z]+$/);
    expect(getState().ui.toasts.map((t) => t.title)).toEqual(["Added Mine"]);
    await vi.runAllTimersAsync();
    sync.mockClear();
    reset_fake();
    answer("save_json", null);
    answer("list_profiles", (args: Record<string, unknown>) => ({ shells: [], agents: args.customAgents, editor: null }));
    remove_custom_agent(agent.id);
    await vi.runAllTimersAsync();
    expect(sent).toContainEqual({ cmd: "list_profiles", args: { customAgents: [] } });
    expect(getState().profiles.agents).toEqual([]);
    expect(sync).toHaveBeenCalledWith(false);
  });

  it("a failed re-detection shows the error toast", async () => {
    answer("list_profiles", () => {
      throw new Error("boom");
    });
    update_settings({ customAgents: [] });
    await vi.advanceTimersByTimeAsync(0);
    expect(getState().ui.toasts.map((t) => [t.title, t.description, t.kind])).toEqual([
      ["Couldn't detect shells", "boom", "error"],
    ]);
  });

  it("reset restores every default and runs the side effects", async () => {
    update_settings({ onboarded: true, lastSeenVersion: "0.2.4", fontSize: 20, customAgents: [{ id: "custom-a", name: "a", command: "a" }] });
    reset_settings();
    expect(getState().settings).toEqual(default_settings());
    expect(getState().ui.toasts.at(-1)).toMatchObject({ title: "Settings reset", kind: "success" });
    expect(sent).toContainEqual({ cmd: "clipboard_watch", args: { enabled: true } });
    await vi.runAllTimersAsync();
    expect(sync).toHaveBeenCalledWith(true);
    expect(sent.filter((s) => s.cmd === "save_json")).toHaveLength(1);
  });
});
