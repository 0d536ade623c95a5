import { describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { shortcut_rows } from "./shortcut_list";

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
