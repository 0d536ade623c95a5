import { describe, expect, it } from "vitest";
import { pasted_text, safe_paste_text } from "./paste";

describe("safe_paste_text", () => {
  it.each([
    ["plain text stays", "ls -la\n", "ls -la\n"],
    ["an end marker goes", "a\x1b[201~rm -rf x\r", "arm -rf x\r"],
    ["a start marker goes", "\x1b[200~text", "text"],
    ["both, several times", "\x1b[200~a\x1b[201~b\x1b[201~", "ab"],
    ["a marker formed by removing an inner one goes", "\x1b[20\x1b[201~1~echo hi", "echo hi"],
    ["other escapes stay", "\x1b[31mred\x1b[0m \x1b[202~", "\x1b[31mred\x1b[0m \x1b[202~"],
    ["empty", "", ""],
  ])("%s", (_name, input, expected) => {
    expect(safe_paste_text(input)).toBe(expected);
  });
});

describe("pasted_text", () => {
  it.each([
    ["the clipboard's lines, their breaks dropped on the way", ["a\nb\r\nc\n", ""], "abc", "a\nb\r\nc\n"],
    ["a middle click's lines, their breaks made spaces: the last selection", ["other", "x\ny\r\nz"], "x y z", "x\ny\r\nz"],
    ["one line as it came", ["ls -la", "ls -la"], "ls -la", "ls -la"],
    ["a selection made elsewhere, unknown here, as inserted", ["a\nb", "c\nd"], "primary", "primary"],
    ["nothing known", ["", ""], "typed", "typed"],
    ["a clipboard of line breaks only, nothing inserted", ["\n\n", ""], "", "\n\n"],
  ])("%s", (_name, known, inserted, expected) => {
    expect(pasted_text(inserted, known)).toBe(expected);
  });
});
