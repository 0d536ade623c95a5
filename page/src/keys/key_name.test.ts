import { describe, expect, it } from "vitest";
import { key_caps, key_name, type KeyLike } from "./key_name";

const press = (key: string, code: string, mods: string = ""): KeyLike => ({
  key,
  code,
  ctrlKey: mods.includes("c"),
  altKey: mods.includes("a"),
  shiftKey: mods.includes("s"),
});

describe("key_name", () => {
  it.each([
    [press("P", "KeyP", "cs"), "Ctrl+Shift+P"],
    [press("p", "KeyP", "c"), "Ctrl+P"],
    [press(" ", "Space", "cs"), "Ctrl+Shift+Space"],
    // Shift changes the character, the name keeps the physical key.
    [press("+", "Equal", "as"), "Alt+Shift+="],
    [press("_", "Minus", "as"), "Alt+Shift+-"],
    [press("<", "Comma", "c"), "Ctrl+,"],
    // Ctrl+Alt is AltGr on some layouts: the digit row still names the digit.
    [press("¹", "Digit1", "ca"), "Ctrl+Alt+1"],
    [press("à", "Digit0", "c"), "Ctrl+0"],
    [press("Tab", "Tab", "cs"), "Ctrl+Shift+Tab"],
    [press("PageDown", "PageDown", "c"), "Ctrl+PageDown"],
    [press("ArrowLeft", "ArrowLeft", "as"), "Alt+Shift+ArrowLeft"],
    [press("Enter", "Enter", "s"), "Shift+Enter"],
    [press("Escape", "Escape"), "Escape"],
    [press("é", "Digit2"), "2"],
    [press("ß", "Minus"), "-"],
    // No character from the engine: the physical key names it.
    [press("Unidentified", "Tab", "cs"), "Ctrl+Shift+Tab"],
    [press("Unidentified", "KeyU", "cs"), "Ctrl+Shift+U"],
    [press("Unidentified", "Digit3", "c"), "Ctrl+3"],
    [press("Unidentified", ""), "Unidentified"],
    [press("+", "NumpadAdd", "c"), "Ctrl++"],
    [press("-", "NumpadSubtract", "c"), "Ctrl+-"],
  ])("%o names %s", (event, expected) => {
    expect(key_name(event)).toBe(expected);
  });
});

describe("key_caps", () => {
  it("splits at + and draws the special keys", () => {
    expect(key_caps("Alt+Shift+ArrowUp")).toEqual(["Alt", "Shift", "↑"]);
    expect(key_caps("Ctrl+Shift+Enter")).toEqual(["Ctrl", "Shift", "↵"]);
    expect(key_caps("Ctrl+PageUp")).toEqual(["Ctrl", "PgUp"]);
    expect(key_caps("Ctrl+,")).toEqual(["Ctrl", ","]);
  });
});
