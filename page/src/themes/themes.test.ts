import { describe, expect, it } from "vitest";
import { mix, theme_by_id, theme_vars, THEMES } from "./themes";

describe("themes", () => {
  it("holds 18 themes with full palettes and derived fields", () => {
    expect(THEMES).toHaveLength(18);
    expect(THEMES.filter((t) => t.light).map((t) => t.id)).toEqual(["catppuccin-latte", "github-light", "solarized-light"]);
    expect(THEMES.filter((t) => !t.by).map((t) => t.id)).toEqual(["corvane-ink", "phosphor", "graphite"]);
    for (const t of THEMES) {
      for (const v of Object.values(t.term)) expect(v).toMatch(/^#[0-9a-f]{6}([0-9a-f]{2})?$/);
      expect(t.term.cursorAccent).toBe(t.term.background);
      expect(t.term.selectionInactiveBackground).toBe(t.term.selectionBackground);
    }
  });

  it("falls back to the first theme for unknown ids", () => {
    expect(theme_by_id("nope").id).toBe("corvane-ink");
    expect(theme_by_id("nord").name).toBe("Nord");
  });

  it("derives the page colours", () => {
    const ink = theme_vars(theme_by_id("corvane-ink"));
    expect(ink).toEqual({
      "--bg-chrome": "#08090b",
      "--bg-content": "#07080a",
      "--bg-elev": "#15171b",
      "--bg-input": "#0a0c0e",
      "--bg-raised": "#1c1e22",
      "--bg-raised-2": "#242629",
      "--line": "#1b1d21",
      "--line-2": "#242629",
      "--line-3": "#323437",
      "--term-bg": "#0e1014",
    });
    const tokyo = theme_vars(theme_by_id("tokyo-night"));
    expect([tokyo["--bg-chrome"], tokyo["--bg-elev"], tokyo["--line-3"]]).toEqual(["#0e0f15", "#20212c", "#3c3d47"]);
    const light = theme_vars(theme_by_id("github-light"));
    expect({ ...light, "--term-bg": ink["--term-bg"] }).toEqual(ink);
    expect(light["--term-bg"]).toBe("#ffffff");
  });

  it("mixes channels with rounding, clamping and alpha ignored", () => {
    expect(mix("#000000", "#ffffff", 0.5)).toBe("#808080");
    expect(mix("#8f97ff30", "#000000", 0)).toBe("#8f97ff");
    expect(mix("#ffffff", "#ffffff", 1.5)).toBe("#ffffff");
  });
});
