import { describe, expect, it } from "vitest";
import { count_label, hint_is_keys, menu_height, place_menu, place_tooltip, prompt_can_submit, split_tooltip, tidy_separators } from "./geometry";

describe("frame geometry", () => {
  it("keeps a menu opened in the corner inside the window", () => {
    const items = [{}, {}, { separator: true }, {}];
    expect(menu_height(items)).toBe(12 + 30 * 3 + 11);
    const win = { width: 1024, height: 720 };
    expect(place_menu(1000, 700, 113, win)).toMatchObject({ left: 1024 - 240 - 8, top: 720 - 113 - 8 });
    expect(place_menu(100, 100, 113, win)).toMatchObject({ left: 100, top: 100 });
    expect(place_menu(2, 3, 113, win)).toMatchObject({ left: 8, top: 8 });
  });

  it.each([
    ["fits below its point", 20, 44, 44],
    ["fits once moved up", 26, 44, 840 - 8 - 792],
    ["taller than the window, opened near the top: stays below its point and scrolls", 30, 44, 44],
    ["taller than the window, opened low: scrolls from the top", 30, 500, 8],
  ])("a menu of entries that %s", (_, n, y, top) => {
    const entries = Array.from({ length: n }, () => ({}));
    const at = place_menu(300, y, menu_height(entries), { width: 1320, height: 840 });
    expect(at.top).toBe(top);
    // What it shows ends 8 px above the window's bottom, or it is whole.
    expect(at.top + Math.min(menu_height(entries), at.maxHeight)).toBeLessThanOrEqual(840 - 8);
    expect(at.maxHeight).toBe(840 - 8 - top);
  });

  it("shows the pane's menu whole in the lower half of an 800×600 window: ten entries, two separators", () => {
    const pane = [...Array(4).fill({}), { separator: true }, ...Array(3).fill({}), { separator: true }, ...Array(3).fill({})];
    const h = menu_height(pane);
    const at = place_menu(400, 450, h, { width: 800, height: 600 });
    expect(at.top).toBe(600 - 8 - h);
    expect(at.maxHeight).toBeGreaterThanOrEqual(h);
  });

  it.each([
    ["no agent installed, not a repository", ["|", "Pin", "Rename", "|", "Reveal", "|", "Remove"], ["Pin", "Rename", "|", "Reveal", "|", "Remove"]],
    ["no agent installed, a repository", ["|", "|", "Pin", "|", "Remove"], ["Pin", "|", "Remove"]],
    ["an empty group in the middle", ["New", "|", "|", "Pin"], ["New", "|", "Pin"]],
    ["a group at the end that came out empty", ["New", "|"], ["New"]],
    ["only separators", ["|", "|"], []],
    ["nothing to tidy", ["New", "|", "Pin"], ["New", "|", "Pin"]],
  ])("keeps separators between entries only: %s", (_, given, want) => {
    const items = given.map((l) => (l === "|" ? { label: "", separator: true } : { label: l }));
    expect(tidy_separators(items).map((i) => (i.separator ? "|" : i.label))).toEqual(want);
  });

  it("places tooltips above, or below near the top, centred within bounds", () => {
    expect(place_tooltip({ left: 500, top: 300, width: 40, height: 20 }, 1200)).toEqual({ centre: 520, top: 292, below: false });
    expect(place_tooltip({ left: 0, top: 10, width: 20, height: 30 }, 1200)).toEqual({ centre: 80, top: 48, below: true });
    expect(place_tooltip({ left: 1190, top: 300, width: 10, height: 10 }, 1200).centre).toBe(1120);
  });

  it("splits tooltip texts and recognises key hints", () => {
    expect(split_tooltip("New tab|Ctrl+Shift+T")).toEqual({ label: "New tab", keys: "Ctrl+Shift+T" });
    expect(split_tooltip("Minimize")).toEqual({ label: "Minimize" });
    expect(hint_is_keys("Ctrl+Shift+W")).toBe(true);
    expect(hint_is_keys("Pinned")).toBe(false);
    expect(hint_is_keys("Current")).toBe(false);
  });

  it("submits prompts by their rule and counts in words", () => {
    expect(prompt_can_submit("", true)).toBe(true);
    expect(prompt_can_submit("  ", false)).toBe(false);
    expect(prompt_can_submit("", false, "")).toBe(true);
    expect(prompt_can_submit("x", false)).toBe(true);
    expect(count_label(1, "needs input", "need input")).toBe("1 needs input");
    expect(count_label(2, "needs input", "need input")).toBe("2 need input");
  });
});
