import { describe, expect, it } from "vitest";
import { activity_line } from "./activity";

const screen = (text: string) => text.replace(/^\n/, "").split("\n");

describe("activity line", () => {
  it.each<[string, string, string]>([
    ["row with its interrupt hint", "⏺ Read 3 files\n✻ Refactoring the parser… (12s · esc to interrupt)\n\n│ > │", "Refactoring the parser…"],
    ["hint alone under the task", "● Updating tests\n  esc to interrupt · ctrl+t todos", "Updating tests"],
    ["hint alone under a footer row", "? for shortcuts\n esc to interrupt", ""],
    ["cut-off parenthesis", "✳ Searching the codebase (12s · esc to interrupt · ctrl+t to sh", "Searching the codebase"],
    ["spinner row", "Output line\n⠼ Installing packages", "Installing packages"],
    ["cancel hint with seconds", "Reading docs · esc to cancel, 6s", "Reading docs"],
    ["cancel hint in parentheses", "Compiling crate (6s · esc to cancel)", "Compiling crate"],
    ["last meaningful row", "⎿ Wrote 20 lines to app.ts\n\n> \n? for shortcuts", "Wrote 20 lines to app.ts"],
    ["key hints are not activity", "Summary of changes\nEnter to select · Esc to cancel\n↑↓ to navigate", "Summary of changes"],
    ["footer rows", "Tests pass\nauto mode on (shift+tab to cycle)\n42% context left", "Tests pass"],
    ["decimal percentage", "Built the site\n12.5% of budget", "Built the site"],
    ["POSIX prompts", "Cleaned up\nme@box:~/src/app$\n~/src/app %", "Cleaned up"],
    ["own folder", "Renamed module\n~/src/app (main)\n/home/u/src/app", "Renamed module"],
    ["PowerShell prompt", "Copied files\nPS C:\\src>", "Copied files"],
    ["nothing to show", "│ │\n$ \n12%", ""],
  ])("%s", (_name, text, expected) => {
    expect(activity_line(screen(text), "/home/u/src/app", "/home/u")).toBe(expected);
  });

  // The agents' own chrome around the line that says what they do: footers,
  // logos, banners, start-up tips and the shell line that started them.
  it.each<[string, string, string]>([
    ["claude: mode footer with the interrupt hint under the spinner", `
⏺ Read(src/parser.ts)
  ⎿  Read 120 lines

✻ Refactoring the parser… (12s · ↑ 1.2k tokens)

────────────────────────────────────────────────────────────────────────────────
>
────────────────────────────────────────────────────────────────────────────────
  ⏸ manual mode on · esc to interrupt`, "Refactoring the parser…"],
    ["agent footer with hints and a warning count", `
● Bash(npm test)
  ⎿  Running…

 > 
  ← for agents · esc to interrupt   ⚠ 1 warning · f2 to view`, "Running…"],
    ["claude: logo and folder at start", `
$ claude
 ▐▛███▜▌   Claude Code v2.1.3
▝▜█████▛▘  Sonnet 4.5 · API Usage Billing
  ▘▘ ▝▝    ~/proj/beta

────────────────────────────────────────────────────────────────────────────────
> Try "edit <filepath> to..."
────────────────────────────────────────────────────────────────────────────────
  ? for shortcuts`, ""],
    ["codex: start-up box and tips", `
root@box:~/proj/beta# codex
╭──────────────────────────────────────────────────╮
│ >_ OpenAI Codex (v0.177.3)                       │
│                                                  │
│ model:     gpt-5-codex high   /model to change   │
│ directory: ~/proj/beta                           │
╰──────────────────────────────────────────────────╯

  To get started, describe a task or try one of these commands:

  /init - create an AGENTS.md file with instructions for Codex
  /status - show current session configuration
  /review - review any changes and find issues

› Ask Codex to do anything

  ? for shortcuts                                   100% context left`, ""],
    ["codex: the banner alone in a short pane", `
│ >_ OpenAI Codex (v0.177.3)                       │`, ""],
    ["qwen: the task under the shell line", `
me@box:~/proj$ qwen
✦ I'll look at the parser first.
⠏ Reading src/parser.ts (esc to cancel, 5s)
╭──────────────────────────────────────────────────╮
│ >   Type your message or @path/to/file           │
╰──────────────────────────────────────────────────╯`, "Reading src/parser.ts"],
    ["a question is activity", `
 Do you want to make this edit to parser.ts?
 ❯ 1. Yes
   2. No
 Esc to cancel · Tab to amend`, "Do you want to make this edit to parser.ts?"],
    ["codex: a finished turn's time", `
• Scripted answer: all clear.

─ Worked for <1s • 14:51 ─────────────────────────────────

› Ask Codex to do anything`, "Scripted answer: all clear."],
    ["codex: a warning wrapped onto the next row", `
⚠ Codex's home /tmp/corvane-e2e-x/.codex lies under the system temporary directory; sessions
  kept there may be lost

› Ask Codex to do anything`, ""],
    ["a task about modes and updates is still the task", `
⏺ Updating the plan mode docs for the new version`, "Updating the plan mode docs for the new version"],
  ])("%s", (_name, text, expected) => {
    expect(activity_line(screen(text.replace(/^\n/, "")), "/home/u/src/app", "/home/u")).toBe(expected);
  });

  it("keeps the first 90 characters", () => {
    expect(activity_line([`● ${"word ".repeat(40)}`])).toHaveLength(90);
  });
});

// The shapes OpenCode and Pi draw: OpenCode's input box is a band behind a
// bar closed by an edge, with its mode and model inside and its hints, tips
// and spinner under it; Pi's is a row between two rules with the folder and
// its counts under it. Neither marks the user's prompt with a sign.
const RULE = "─".repeat(60);
const OPENCODE_BOX = `  ┃
  ┃  {typed}
  ┃
  ┃  Build · Mock Model Mock
  ╹${"▀".repeat(60)}`;
const opencode = (typed: string, under: string) => `${OPENCODE_BOX.replace("{typed}", typed)}\n${under}`;
const PI_FOOTER = "/home/u/src/app (main)\n↑24 ↓16 0.0%/128k (auto)                           mock-model";
const pi = (typed: string, under = "") => `${RULE}\n${typed}\n${RULE}\n${under ? `${under}\n` : ""}${PI_FOOTER}`;

// Shapes the dumps in fixtures/real do not hold (see real_screens.test.ts).
describe("activity line on screens of programs its rules were not written for", () => {
  it.each<[string, string, string]>([
    ["opencode: its home, a tip under the box", `
                                         █▀▀█ █▀▀█ █▀▀█ █▀▀▄ █▀▀▀ █▀▀█ █▀▀█ █▀▀█
                                         ▀▀▀▀ █▀▀▀ ▀▀▀▀ ▀▀▀▀ ▀▀▀▀ ▀▀▀▀ ▀▀▀▀ ▀▀▀▀
${opencode('Ask anything… "Fix a TODO in the codebase"', `                                         tab agents  ctrl+p commands
                             ● Tip Use "theme": "system" to match your terminal's colors
  ~/src/app:main                                                        1.19.5`)}`, ""],
    ["opencode: the spinner and its hint wrapped in a narrow pane", `
  ┃  LIMIT check the quota
  ┃
     ▣  Build · Mock Model
${opencode("", `   ⬝⬝⬝⬝⬝⬝■■ Rate limit reached [retrying in 5s attempt #5] esc
                                                           interrupt`)}`, "LIMIT check the quota"],
    // Read from the user's message on: Pi marks it as a prompt.
    ["pi: a command's menu under the box", `
 hello there

 Scripted answer: all clear [there].

${pi("/qu", "→ quit        Quit pi")}`, "Scripted answer: all clear [there]."],
    ["pi: its retries", `
 LIMIT check the quota

 Error: 429 Rate limit reached
 ⠇ Retrying (1/3) in 2s... (escape to cancel)

${pi("")}`, "Retrying (1/3) in 2s..."],
  ])("%s", (_name, text, expected) => {
    expect(activity_line(screen(text), "/home/u/src/app", "/home/u")).toBe(expected);
  });
});
