import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { contrast, readable } from "./contrast";
import { mix, SMALL_TEXT_CONTRAST, SYNTAX, term_foreground, theme_by_id, theme_vars, THEMES } from "./themes";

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
    expect(ink).toMatchObject({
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
    for (const name of Object.keys(ink).filter((n) => n.startsWith("--bg") || n.startsWith("--line"))) expect(light[name]).toBe(ink[name]);
    expect(light["--term-bg"]).toBe("#ffffff");
  });

  it("mixes channels with rounding, clamping and alpha ignored", () => {
    expect(mix("#000000", "#ffffff", 0.5)).toBe("#808080");
    expect(mix("#8f97ff30", "#000000", 0)).toBe("#8f97ff");
    expect(mix("#ffffff", "#ffffff", 1.5)).toBe("#ffffff");
  });
});

describe("contrast", () => {
  it.each([
    ["#000000", "#ffffff", 21],
    ["#ffffff", "#ffffff", 1],
    ["#777777", "#ffffff", 4.48],
    ["#5e9eff", "#ffffff", 2.69],
    ["#8b919c", "#5e9eff", 1.18],
  ])("%s against %s is %s:1, either way round", (a, b, ratio) => {
    expect(contrast(a, b)).toBeCloseTo(ratio, 2);
    expect(contrast(b, a)).toBeCloseTo(ratio, 2);
  });

  it.each([
    ["readable already: kept", "#d7dae0", ["#08090b", "#242629"], 4.5, "#d7dae0"],
    ["alpha dropped", "#d7dae0cc", ["#08090b"], 4.5, "#d7dae0"],
    ["grey on a dark chrome: lighter", "#6b6e78", ["#15171b"], 4.5, null],
    ["pale text on a light background: darker", "#e6e6ee", ["#eff1f5"], 4.5, null],
    ["colour on a light background: darker, same hue", "#c792ea", ["#ffffff"], 4.5, null],
    ["fill under white text: darker", "#5e9eff", ["#ffffff"], 4.5, null],
    ["several backgrounds: the worst one counts", "#8b919c", ["#08090b", "#414651"], 4.5, null],
    ["a ring needs less", "#5e9eff", ["#eff1f5"], 3, null],
  ])("%s", (_, colour, backgrounds, min, exact) => {
    const out = readable(colour, backgrounds, min);
    if (exact) expect(out).toBe(exact);
    for (const bg of backgrounds) expect(contrast(out, bg)).toBeGreaterThanOrEqual(min);
    // The least change that does: a step back would not.
    if (!exact) expect(Math.min(...backgrounds.map((bg) => contrast(out, bg)))).toBeLessThan(min + 0.5);
  });

  it("keeps the hue of a colour it moves", () => {
    const hue = (c: string) => {
      const [r, g, b] = [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
      return Math.round((Math.atan2(Math.sqrt(3) * (g - b), 2 * r - g - b) * 180) / Math.PI);
    };
    for (const c of Object.values(SYNTAX).filter((c) => c !== "#e6e6ee" && c !== "#a3a3b5" && c !== "#6b6b78"))
      expect(Math.abs(hue(readable(c, ["#ffffff"], 4.5)) - hue(c))).toBeLessThanOrEqual(3);
  });
});

describe("every theme is readable on every surface", () => {
  const chrome = ["--bg-chrome", "--bg-content", "--bg-elev", "--bg-input", "--bg-raised", "--bg-raised-2"];
  const chromeText = ["--fg", "--fg-2", "--fg-3", "--fg-4", "--muted", "--accent-text", "--amber", "--green", "--red", "--error", "--blue", "--violet"];
  const termText = ["--term-fg", "--term-fg-2", "--term-fg-3", "--term-amber", ...Object.keys(SYNTAX).map((k) => `--syn-${k}`)];

  it.each(THEMES.map((t) => [t.id, t] as const))("%s", (_, t) => {
    const v = theme_vars(t);
    for (const text of chromeText) for (const bg of chrome) expect(contrast(v[text], v[bg]), `${text} on ${bg}`).toBeGreaterThanOrEqual(4.5);
    for (const bg of chrome) expect(contrast(v["--ring"], v[bg]), `ring on ${bg}`).toBeGreaterThanOrEqual(3);
    for (const text of termText)
      for (const bg of ["--term-bg", "--term-line"]) expect(contrast(v[text], v[bg]), `${text} on ${bg}`).toBeGreaterThanOrEqual(4.5);
    expect(contrast(v["--term-ring"], v["--term-bg"])).toBeGreaterThanOrEqual(3);
    expect(contrast(v["--accent-fill"], "#ffffff")).toBeGreaterThanOrEqual(SMALL_TEXT_CONTRAST);
    expect(contrast(term_foreground(t.term), t.term.background)).toBeGreaterThanOrEqual(4.5);
    // A dimmed pane's text and each of the programs' colours that reads
    // undimmed, faded towards the background, still read.
    const bg = t.term.background;
    const colours = [term_foreground(t.term), ...Object.entries(t.term).filter(([k]) => /^(bright)?(black|red|green|yellow|blue|magenta|cyan|white)$/i.test(k)).map(([, c]) => c)];
    expect(colours).toHaveLength(17);
    for (const c of colours.filter((c) => contrast(c, bg) >= 4.5))
      expect(contrast(mix(bg, c, Number(v["--dim-opacity"])), bg), c).toBeGreaterThanOrEqual(4.5);
    expect(Number(v["--dim-opacity"])).toBeGreaterThanOrEqual(0.6);
    // A preview's small text under its top fade: faded only where it has
    // more than it needs.
    const fade = parseInt(v["--term-fade"].slice(7), 16) / 255;
    const full = contrast(v["--term-fg"], bg);
    expect(contrast(mix(v["--term-fg"], bg, fade), bg)).toBeGreaterThanOrEqual(Math.min(full, SMALL_TEXT_CONTRAST - 0.05));
  });

  it("leaves the default theme's own colours as they are where they read", () => {
    const v = theme_vars(theme_by_id("corvane-ink"));
    expect([v["--fg"], v["--fg-2"], v["--accent-text"], v["--amber"], v["--green"], v["--red"]]).toEqual(
      ["#d7dae0", "#b9bcc4", "#5e9eff", "#f5a524", "#3ecf8e", "#f26b70"],
    );
    // Dimmed no further than its red (6.9:1 undimmed) still reads.
    expect(v["--dim-opacity"]).toBe("0.8");
    expect(theme_by_id("corvane-ink").term.foreground).toBe(term_foreground(theme_by_id("corvane-ink").term));
  });

  it("starts the page with the default theme's values", () => {
    const css = readFileSync(new URL("../app/app.css", import.meta.url), "utf8");
    const root = css.slice(css.indexOf(":root {"), css.indexOf("}", css.indexOf(":root {")));
    const declared = [...root.matchAll(/(--[a-z0-9-]+): (#[0-9a-f]+);/g)];
    const v = theme_vars(theme_by_id("corvane-ink"));
    const derived = declared.filter(([, name]) => name in v);
    expect(derived.length).toBeGreaterThan(15);
    for (const [, name, value] of derived) expect(value, name).toBe(v[name]);
  });
});

