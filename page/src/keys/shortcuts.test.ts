// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { plug } from "../registry/plugins";
import { plug_view } from "../registry/slots";
import { getState } from "../state/app_state";
import { set_ui } from "../state/actions";
import { answer, reset_fake } from "../test/fake_ipc";
import { leaf, load_layout } from "../test/layout_fixture";
import { handle_shortcut, keys_for_label, shortcut_table, terminal_key, window_key_down } from "./shortcuts";
import { plug_quiet } from "../test/stand_ins";

plug_quiet("apply_terminal_settings", "focus_terminal", "settle_visible_panes");

const key = (k: string, code: string, mods = "") => ({
  key: k,
  code,
  ctrlKey: mods.includes("c"),
  altKey: mods.includes("a"),
  shiftKey: mods.includes("s"),
});
const CTRL_SHIFT_T = key("T", "KeyT", "cs");
const ESC = key("Escape", "Escape");
// What this page draws; the usage view is not among them.
plug_view("palette", "inbox", "changes", "clipboard");

let selection = false;
const calls: string[] = [];

beforeEach(() => {
  reset_fake();
  answer("git_info", { isRepo: false, root: null, branch: null, changed: 0 });
  answer("save_json", null);
  calls.length = 0;
  selection = false;
  plug({
    copy_selection: (id) => (calls.push(`copy ${id}`), selection),
    paste_into_pane: (id) => void calls.push(`paste ${id}`),
    write_to_pane: (id, text) => void calls.push(`write ${id} ${JSON.stringify(text)}`),
    // No tab on screen to measure: splits are not held to a size.
    tab_area: () => null,
  });
  load_layout(
    [{ id: "s", tabs: [{ id: "t1", root: leaf("a") }, { id: "t2", root: leaf("b") }, { id: "t3", root: leaf("c") }] }],
    { b: { agentId: "claude", launchedAgent: true } },
  );
});

const tabCount = () => getState().tabs.length;
const activeTab = () => getState().spaces[0].activeTabId;

describe("the table", () => {
  it("has 47 entries with distinct keys and finds keys by label", () => {
    expect(shortcut_table).toHaveLength(47);
    expect(new Set(shortcut_table.map((e) => e.keys)).size).toBe(47);
    expect(keys_for_label("Split right")).toBe("Ctrl+Shift+D");
    expect(keys_for_label("Go to tab 9")).toBe("Ctrl+Alt+9");
  });
});

describe("handle_shortcut", () => {
  it("copies a selection on Ctrl+C and lets Ctrl+C through as an interrupt without one", () => {
    selection = true;
    expect(handle_shortcut(key("c", "KeyC", "c"), "a")).toBe(true);
    selection = false;
    expect(handle_shortcut(key("c", "KeyC", "c"), "a")).toBe(false);
    // Ctrl+Shift+C never reaches the program.
    expect(handle_shortcut(key("C", "KeyC", "cs"), "a")).toBe(true);
    expect(calls).toEqual(["copy a", "copy a", "copy a"]);
  });

  it("pastes on Ctrl+V and writes a line feed on Shift+Enter in an agent pane only", () => {
    expect(handle_shortcut(key("v", "KeyV", "c"), "a")).toBe(true);
    expect(handle_shortcut(key("Enter", "Enter", "s"), "b")).toBe(true);
    expect(handle_shortcut(key("Enter", "Enter", "s"), "a")).toBe(false);
    expect(calls).toEqual(["paste a", 'write b "\\n"']);
  });

  it("goes to the n-th tab, 9 meaning the last, and ignores a tab that does not exist", () => {
    expect(handle_shortcut(key("9", "Digit9", "ca"))).toBe(true);
    expect(activeTab()).toBe("t3");
    handle_shortcut(key("1", "Digit1", "ca"));
    expect(activeTab()).toBe("t1");
    expect(handle_shortcut(key("5", "Digit5", "ca"))).toBe(true);
    expect(activeTab()).toBe("t1");
  });

  it("does not cycle a single tab", () => {
    load_layout([{ id: "s", tabs: [{ id: "only", root: leaf("a") }] }]);
    const before = getState();
    handle_shortcut(key("Tab", "Tab", "c"));
    expect(getState()).toBe(before);
  });

  it("runs nothing while the settings dialog is open; Escape closes it and forgets the section", () => {
    set_ui({ settings: true, settingsSection: "models" });
    expect(handle_shortcut(CTRL_SHIFT_T)).toBe(false);
    expect(tabCount()).toBe(3);
    expect(handle_shortcut(ESC)).toBe(true);
    expect(getState().ui).toMatchObject({ settings: false, settingsSection: undefined });
  });

  it.each([
    ["What's new", { whatsNew: true }],
    ["the update card", { updateOpen: true, update: { version: "9.9.9", notes: "", state: "available" } }],
  ])("runs nothing behind %s and leaves Escape to it", (_, open) => {
    set_ui(open);
    for (const k of [CTRL_SHIFT_T, key("W", "KeyW", "cs"), key("D", "KeyD", "cs"), key("P", "KeyP", "cs"), ESC]) expect(handle_shortcut(k, "a")).toBe(false);
    expect(tabCount()).toBe(3);
    expect(getState().ui.palette).toBe(false);
    expect(Object.keys(getState().panes).sort()).toEqual(["a", "b", "c"]);
    set_ui({ whatsNew: false, updateOpen: false, update: null });
  });

  it("closes a dialog over the panels with Escape, and leaves the panels open", () => {
    set_ui({ changes: true, settings: true });
    expect(handle_shortcut(ESC)).toBe(true);
    expect(getState().ui).toMatchObject({ settings: false, changes: true });
    set_ui({ prompt: { title: "Close a.txt?", confirmOnly: true, onSubmit: () => {} } });
    expect(handle_shortcut(ESC)).toBe(true);
    expect(getState().ui).toMatchObject({ prompt: null, changes: true });
    set_ui({ changes: false });
  });

  it("closes the top dialog first and keeps the onboarding open on Escape", () => {
    set_ui({ settings: true, prompt: { title: "x", confirmOnly: true, onSubmit: () => {} } });
    handle_shortcut(ESC);
    expect(getState().ui).toMatchObject({ prompt: null, settings: true });
    set_ui({ settings: false, onboarding: true });
    expect(handle_shortcut(ESC)).toBe(true);
    expect(getState().ui.onboarding).toBe(true);
  });

  it("closes transients, then views, then panels with Escape, panels only outside a terminal", () => {
    set_ui({ palette: true, usage: true, inbox: true });
    handle_shortcut(ESC);
    expect(getState().ui).toMatchObject({ palette: false, usage: true, inbox: true });
    handle_shortcut(ESC);
    expect(getState().ui).toMatchObject({ usage: false, inbox: true });
    expect(handle_shortcut(ESC, "a")).toBe(false);
    handle_shortcut(ESC);
    expect(getState().ui.inbox).toBe(false);
  });

  it("leaves a view that nothing draws closed, so Escape and other keys still work", () => {
    expect(handle_shortcut(key("U", "KeyU", "cs"))).toBe(true);
    expect(getState().ui.usage).toBe(false);
    handle_shortcut(key("P", "KeyP", "cs"));
    expect(getState().ui.palette).toBe(true);
    handle_shortcut(ESC);
    expect(getState().ui.palette).toBe(false);
    handle_shortcut(key(",", "Comma", "c"));
    expect(getState().ui.settings).toBe(false);
    handle_shortcut(CTRL_SHIFT_T);
    expect(tabCount()).toBe(4);
  });

  it("takes Ctrl with + (Shift+= or the keypad) and the keypad's - for the font size", () => {
    const size = () => getState().settings.fontSize;
    const start = size();
    handle_shortcut(key("+", "Equal", "cs"));
    handle_shortcut(key("+", "NumpadAdd", "c"));
    expect(size()).toBeGreaterThan(start + 1);
    handle_shortcut(key("-", "NumpadSubtract", "c"));
    handle_shortcut(key("-", "NumpadSubtract", "c"));
    expect(size()).toBe(start);
    // Alt+Shift+= stays "Split right".
    handle_shortcut(key("+", "Equal", "as"));
    expect(getState().settings.fontSize).toBe(start);
  });

  it("names Ctrl+Shift+Tab from the physical key when the engine gives none", () => {
    handle_shortcut(key("Unidentified", "Tab", "cs"));
    expect(activeTab()).toBe("t3");
  });

  it("flips a panel and closes the ones it replaces", () => {
    set_ui({ changes: true, clipboard: true, palette: true });
    handle_shortcut(key("A", "KeyA", "cs"));
    expect(getState().ui).toMatchObject({ inbox: true, changes: false, clipboard: false, palette: false });
  });
});

describe("window and terminal hooks", () => {
  const press = (target: Element, init: KeyboardEventInit & { code: string }) => {
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    Object.defineProperty(event, "target", { value: target });
    window_key_down(event);
    return event;
  };

  it("leaves keys in a text field alone except the palette, history and overview keys", () => {
    const field = document.createElement("input");
    const t = press(field, { key: "T", code: "KeyT", ctrlKey: true, shiftKey: true });
    expect(t.defaultPrevented).toBe(false);
    expect(tabCount()).toBe(3);
    const p = press(field, { key: "p", code: "KeyP", ctrlKey: true, shiftKey: true });
    expect(p.defaultPrevented).toBe(true);
    expect(getState().ui.palette).toBe(true);
  });

  it("handles page keys and leaves a terminal's own input to the terminal hook", () => {
    const body = document.createElement("div");
    expect(press(body, { key: "T", code: "KeyT", ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(true);
    expect(tabCount()).toBe(4);
    const input = document.createElement("textarea");
    input.className = "xterm-helper-textarea";
    expect(press(input, { key: "T", code: "KeyT", ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(false);
    expect(tabCount()).toBe(4);
    const ev = new KeyboardEvent("keydown", { key: "T", code: "KeyT", ctrlKey: true, shiftKey: true, cancelable: true });
    expect(terminal_key(ev, "a")).toBe(false);
    expect(tabCount()).toBe(5);
    expect(terminal_key(new KeyboardEvent("keydown", { key: "x", code: "KeyX" }), "a")).toBe(true);
  });
});
