import { describe, expect, it } from "vitest";
import { terminal_question } from "./questions";

const bytes = (s: string) => new TextEncoder().encode(s);

describe("a question to the terminal in a program's output", () => {
  it.each([
    ["device attributes", "\x1b[c", true],
    ["device attributes after a keyboard query, as Qwen Code asks", "\x1b[?u\x1b[c", true],
    ["device attributes with a zero", "text\x1b[0c more", true],
    ["secondary device attributes", "\x1b[>c", true],
    ["tertiary device attributes", "\x1b[=0c", true],
    ["the cursor's place", "\x1b[6n", true],
    ["the cursor's place, DEC form", "\x1b[?6n", true],
    ["a status report", "\x1b[5n", true],
    ["keyboard flags", "\x1b[?u", true],
    ["the terminal's version", "\x1b[>0q", true],
    ["a mode's setting", "\x1b[?2026$p", true],
    ["the background colour", "\x1b]11;?\x07", true],
    ["the foreground colour, ST", "\x1b]10;?\x1b\\", true],
    ["colours and moves", "\x1b[31mred\x1b[0m\x1b[2;5H\x1b[K", false],
    ["a cursor restored", "\x1b[u", false],
    ["keyboard flags set", "\x1b[>1u", false],
    ["a title set", "\x1b]0;title\x07", false],
    ["a colour set", "\x1b]11;#000000\x07", false],
    ["a mode set", "\x1b[?2026h\x1b[?25l", false],
    ["a lone escape at the end", "text\x1b", false],
    ["the cut start of one", "\x1b[", false],
  ])("%s", (_name, text, asks) => {
    expect(terminal_question(bytes(text))).toBe(asks);
  });
});
