import { describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import { activity_line } from "../status/activity";
import { needs_input, status_screen_text, STATUS_ROWS_READ } from "../status/rules";
import { status_rows, watch_prompt_marks } from "./status_rows";

function terminal(rows = 12) {
  const term = new Terminal({ cols: 50, rows, allowProposedApi: true });
  const prompts = watch_prompt_marks(term);
  const write = (text: string) => new Promise<void>((r) => term.write(text.replace(/\n/g, "\r\n"), r));
  const read = (n: number) => status_rows(term, n, prompts.line()).filter((l) => l !== "");
  return { term, prompts, write, read };
}

const PROMPT = "\x1b]133;A\x07$ \x1b]133;B\x07";

describe("status rows", () => {
  it("a full-screen program's whole screen, wherever its cursor is", async () => {
    const t = terminal();
    await t.write("\x1b[?1049h\x1b[?25l\x1b[H Agent v1\x1b[9;1HApply this change?\n 1. Yes\n 2. No\x1b[2;1H");
    expect(t.read(4)).toEqual([" Agent v1", "Apply this change?", " 1. Yes", " 2. No"]);
  });

  it("nothing above the shell's latest prompt", async () => {
    const t = terminal();
    await t.write(`${PROMPT}agent\nClaude Code v1.0\nDo you want to proceed?\n❯ 1. Yes\n${PROMPT}`);
    expect(t.read(28)).toEqual(["$"]);
    await t.write("ls\nfile.txt\n");
    expect(t.read(28)).toEqual(["$ ls", "file.txt"]);
  });

  it("the program after the prompt it was started from", async () => {
    const t = terminal();
    await t.write(`old output\n${PROMPT}agent\n⠋ Working (esc to interrupt)`);
    expect(t.read(28)).toEqual(["$ agent", "⠋ Working (esc to interrupt)"]);
  });

  it.each([
    ["a restart's reset", (t: ReturnType<typeof terminal>) => (t.term.reset(), t.prompts.forget())],
    ["a program's full reset (ESC c)", (t: ReturnType<typeof terminal>) => t.write("\x1bc")],
    ["a clear", (t: ReturnType<typeof terminal>) => (t.term.clear(), t.prompts.forget())],
  ])("after %s the new screen is read from its top", async (_what, wipe) => {
    const t = terminal();
    await t.write(`${Array.from({ length: 30 }, (_, i) => `line ${i}`).join("\n")}\n${PROMPT}`);
    await wipe(t);
    await t.write("agent\nDo you want to proceed?\n❯ 1. Yes\n  2. No");
    expect(t.read(28).slice(-3)).toEqual(["Do you want to proceed?", "❯ 1. Yes", "  2. No"]);
    // Still read as the new screen grows past the old prompt's row.
    await t.write(`\n${Array.from({ length: 30 }, (_, i) => `out ${i}`).join("\n")}\n⠋ Working (esc to interrupt)`);
    expect(t.read(3)).toEqual(["out 27", "out 28", "out 29", "⠋ Working (esc to interrupt)"]);
  });

  it("the end row and the n rows above it when the screen has scrolled", async () => {
    const t = terminal(6);
    await t.write(Array.from({ length: 20 }, (_, i) => `line ${i}`).join("\n"));
    expect(t.read(3)).toEqual(["line 16", "line 17", "line 18", "line 19"]);
  });

  it("a dialog's last row just above the empty rows the status reads is seen", async () => {
    const t = terminal(40);
    const dialog = [" Do you trust the files in this folder?", " ❯ 1. Yes, proceed", "   2. No, exit", " Enter to confirm · Esc to exit"];
    // The end row is 8 rows below the cursor: the key hint ends up exactly
    // STATUS_ROWS_READ rows above it, with only empty rows after it.
    await t.write(`${dialog.join("\n")}${"\n".repeat(STATUS_ROWS_READ - 8)}`);
    const rows = status_rows(t.term, STATUS_ROWS_READ, -1);
    expect(rows).toHaveLength(STATUS_ROWS_READ + 1);
    expect(rows[0]).toBe(" Enter to confirm · Esc to exit");
    expect(needs_input(status_screen_text(rows))).toBe(true);
  });

  // The screen is 50 columns wide: each line below wraps, mid-word or
  // between words.
  it.each([
    [
      "a dialog's question",
      "Do you want to make this edit to src/status/parser_rules.ts?\n❯ 1. Yes\n  2. No",
      "Do you want to make this edit to src/status/parser_rules.ts?",
    ],
    ["a spinner's task", "● Read 2 files\n⠋ Writing the parser module,  step two (0s · esc to interrupt)", "Writing the parser module, step two"],
  ])("a line the terminal wrapped is one row, its words whole: %s", async (_what, text, activity) => {
    const t = terminal();
    await t.write(text);
    const rows = t.read(28);
    expect(rows).toEqual(text.split("\n"));
    expect(activity_line(rows)).toBe(activity);
  });

  it("a wrapped line cut by the rows read is read from its head", async () => {
    const t = terminal(6);
    await t.write(`${"line\n".repeat(10)}${"word ".repeat(25)}`);
    expect(t.read(1)).toEqual([` ${"word ".repeat(25)}`.trim()]);
  });
});
