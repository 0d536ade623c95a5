import { describe, expect, it } from "vitest";
import { is_terminal_report, sends_prompt } from "./input_kind";

describe("the emulator's own answers", () => {
  it.each([
    ["device attributes", "\x1b[?1;2c"],
    ["secondary device attributes", "\x1b[>0;276;0c"],
    ["cursor position", "\x1b[12;40R"],
    ["status", "\x1b[0n"],
    ["focus in, then out", "\x1b[I\x1b[O"],
    ["a mode", "\x1b[?2004;1$y"],
    ["the keyboard protocol", "\x1b[?0u"],
    ["the background colour", "\x1b]11;rgb:1e1e/1e1e/2e2e\x1b\\"],
    ["a window size", "\x1b[8;40;120t"],
    ["a mouse wheel", "\x1b[<65;10;5M"],
    ["a terminal's name", "\x1bP>|xterm.js(6.0.0)\x1b\\"],
  ])("%s is no input", (_what, data) => {
    expect(is_terminal_report(data)).toBe(true);
  });

  it.each([
    ["a letter", "a"],
    ["Enter", "\r"],
    ["an arrow", "\x1b[A"],
    ["Escape", "\x1b"],
    ["a paste", "\x1b[200~fix it\x1b[201~"],
    ["a report with a key after it", "\x1b[?1;2cx"],
  ])("%s is input", (_what, data) => {
    expect(is_terminal_report(data)).toBe(false);
  });
});

describe("a prompt sent", () => {
  const run = (keys: string[]) => {
    const track = { typed: 0 };
    return keys.map((k) => sends_prompt(track, k));
  };

  it.each<[string, string[], boolean[]]>([
    ["typed, then Enter", ["f", "i", "x", "\r"], [false, false, false, true]],
    ["typed and sent in one write (the composer)", ["fix the tests\r"], [true]],
    ["pasted, then Enter", ["\x1b[200~fix it\x1b[201~", "\r"], [false, true]],
    ["Enter on a menu's choice", ["\x1b[B", "\r"], [false, false]],
    ["a choice's number, then Enter", ["2", "\r"], [false, false]],
    ["blanks, then Enter", ["  ", "\r"], [false, false]],
    ["typed, dropped with Ctrl+C, then Enter", ["x", "\x03", "\r"], [false, false, false]],
    ["Enter twice after a prompt", ["ab", "\r", "\r"], [false, true, false]],
  ])("%s", (_what, keys, sent) => {
    expect(run(keys)).toEqual(sent);
  });
});
