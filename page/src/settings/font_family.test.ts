import { describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS } from "../state/settings";
import { font_field_text, font_from_field } from "./font_family";

const DEFAULT_LIST = DEFAULT_SETTINGS.fontFamily;

describe("the font family field", () => {
  it.each([
    ["the default list", DEFAULT_LIST, "JetBrains Mono"],
    ["a chosen font before the default list", `"Fira Code", ${DEFAULT_LIST}`, "Fira Code"],
    ["a name with quotes and backslashes", `"Odd \\"Mono\\" \\\\ 2", ${DEFAULT_LIST}`, 'Odd "Mono" \\ 2'],
    ["a list of the user's own", '"Fira Code", monospace', '"Fira Code", monospace'],
    ["two fonts before the default list", `"A", "B", ${DEFAULT_LIST}`, `"A", "B", ${DEFAULT_LIST}`],
  ])("shows %s by what the user typed", (_, stored, shown) => {
    expect(font_field_text(stored)).toBe(shown);
  });

  it.each([
    ["a font name", "Fira Code", `"Fira Code", ${DEFAULT_LIST}`],
    ["the default's own name", "JetBrains Mono", DEFAULT_LIST],
    ["nothing", "  ", DEFAULT_LIST],
    ["a whole list", "Iosevka, monospace", "Iosevka, monospace"],
  ])("stores %s as a font list", (_, typed, stored) => {
    expect(font_from_field(typed)).toBe(stored);
  });

  it("gives back every name typed", () => {
    for (const name of ["Fira Code", 'Odd "Mono"', "back\\slash", "Noto Sans Mono CJK SC", "等幅"]) expect(font_field_text(font_from_field(name))).toBe(name);
  });
});
