import { describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { keys_for, shortcut_rows } from "./shortcut_list";
import { open_pane_menu } from "../layout/ops";
import { getState } from "../state/app_state";
import { leaf, load_layout } from "../test/layout_fixture";
import { plug } from "../registry/plugins";

// Nothing selected in the pane the menu is opened on; its status is the
// status module's.
plug({ has_selection: () => false, refresh_pane_status() {} });

describe("shortcut_rows", () => {
  it("lists the table and the terminal's own keys", () => {
    const rows = shortcut_rows("");
    expect(rows).toHaveLength(47 + 4);
    expect(rows.at(-1)).toEqual({ keys: "Ctrl+Click", label: "Open link or file:line" });
  });
  it("keeps rows whose label or keys contain the filter, ignoring case", () => {
    expect(shortcut_rows("SPLIT").map((r) => r.keys)).toEqual(["Ctrl+Shift+D", "Ctrl+Shift+E", "Alt+Shift+=", "Alt+Shift+-"]);
    expect(shortcut_rows("pageup")).toEqual([{ keys: "Ctrl+PageUp", label: "Previous space" }]);
    expect(shortcut_rows("nothing like this")).toEqual([]);
  });
});

describe("menu hints", () => {
  it("are the keys of the table's entry, or of the terminal's own keys", () => {
    const cases: [string, string | undefined][] = [
      ["Split right", "Ctrl+Shift+D"],
      ["Close pane", "Ctrl+Shift+W"],
      ["Maximize or restore pane", "Ctrl+Shift+Z"],
      ["Copy selection (otherwise interrupt)", "Ctrl+C"],
      ["Close tab", undefined],
    ];
    for (const [label, keys] of cases) expect(keys_for(label), label).toBe(keys);
  });

  it("of the pane's menu name a key for each entry a key does, and none for the others", () => {
    load_layout([{ id: "s", tabs: [{ id: "t", root: leaf("a") }] }]);
    open_pane_menu("a", 10, 10);
    const hints = getState()
      .ui.menu!.items.filter((i) => !i.separator)
      .map((i) => [i.label, i.shortcut === undefined ? i.hint : keys_for(i.shortcut)]);
    expect(hints).toEqual([
      ["Copy", "Ctrl+C"],
      ["Paste", "Ctrl+V"],
      ["Paste from history…", "Ctrl+Shift+H"],
      ["Send a prompt…", "Ctrl+Shift+Enter"],
      ["Split right", "Ctrl+Shift+D"],
      ["Split down", "Ctrl+Shift+E"],
      ["Find…", "Ctrl+Shift+F"],
      ["Clear", "Ctrl+Shift+K"],
      ["Restart", undefined],
      ["Close pane", "Ctrl+Shift+W"],
    ]);
  });
});
