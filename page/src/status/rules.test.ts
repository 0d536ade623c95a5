import { describe, expect, it } from "vitest";
import { strip_title_marks } from "./labels";
import {
  agent_from_banner,
  agent_from_title,
  derive_pane_status,
  display_title,
  is_working,
  needs_input,
  reported_state,
  status_screen_text,
  type DeriveInput,
} from "./rules";

const screen = (text: string) => text.replace(/^\n/, "").split("\n");

describe("titles", () => {
  it.each([
    ["⠋ Building project", "Building project", true],
    ["  ⠙ Running tests", "Running tests", true],
    ["✻ Refactor the parser", "Refactor the parser", false],
    ["/home/me/src", "", false],
    ["~/src/app", "", false],
    ["C:\\Users\\me", "", false],
    ["MINGW64:/c/src", "", false],
    ["me@box: ~/src", "", false],
    ["Administrator: something", "", false],
    ["bash.EXE", "", false],
    ["Windows PowerShell", "", false],
    ["Administrator: Command Prompt", "", false],
    // Another program's name is no name of this agent's.
    ["claude", "claude", false],
    ["Codex", "Codex", false],
    ["My Agent", "", false],
    ["vim notes.md", "vim notes.md", false],
    // The program's name with "CLI" after it, and a task after a separator.
    ["myagent CLI", "", false],
    ["MyAgent CLI | Fix the parser", "Fix the parser", false],
    ["⠋ My Agent · Running tests", "Running tests", true],
    ["My Agent - Review the diff", "Review the diff", false],
    ["myagent-cli fixes", "myagent-cli fixes", false],
    ["claude code review", "claude code review", false],
    ["myagents", "myagents", false],
  ])("%j shows %j (spinning %s)", (raw, title, spinning) => {
    expect(display_title(raw, ["myagent", "My Agent", "myagent-cli"])).toEqual({ title, titleSpinning: spinning });
  });

  it.each([
    ["✳ Claude Code", "claude"],
    ["Claude Code", "claude"],
    ["⠋ opencode", "opencode"],
    ["GitHub Copilot CLI", "copilot"],
    ["claude code review", undefined],
    ["/usr/bin/claude", undefined],
    ["claudette", undefined],
  ])("title %j detects %s", (raw, agent) => {
    expect(agent_from_title(raw)).toBe(agent);
  });

  it("strips spinner and bullet marks", () => {
    expect(strip_title_marks("  ⣾ ● > Reading files ")).toBe("Reading files");
    expect(strip_title_marks("— — Plan")).toBe("Plan");
  });
});

describe("banners", () => {
  it.each([
    ["Welcome!\n  Claude Code v2.1.0\n  cwd: /src", "claude"],
    ["│ >_ OpenAI Codex (v0.50.1) │", "codex"],
    ["gemini cli 0.9", "gemini"],
    ["claude code is great", undefined],
    ["", undefined],
  ])("%j → %s", (text, agent) => {
    expect(agent_from_banner(screen(text))).toBe(agent);
  });
});

describe("reports", () => {
  it.each([
    ["Working", "working"],
    ["busy", "working"],
    ["RUNNING", "working"],
    ["blocked", "needs_you"],
    ["waiting", "needs_you"],
    ["input", "needs_you"],
    ["needs_you", "needs_you"],
    ["done", "done"],
    ["finished", "done"],
    ["idle", "idle"],
    ["ready", "idle"],
    ["release", "release"],
    ["error", "error"],
    ["clear", "release"],
    ["sleepy", undefined],
    ["constructor", undefined],
  ])("%s → %s", (value, state) => {
    expect(reported_state(value)).toBe(state);
  });
});

describe("status screen text", () => {
  it("drops blank rows and the bare sides of a framed box, keeping the last 18 with words and the rules among them", () => {
    const rows = ["old 0", ...Array.from({ length: 20 }, (_, i) => `row ${i + 1}`), "│            │", "╰────────────╯", "   ", ""];
    rows.splice(15, 0, "─".repeat(40));
    const text = status_screen_text(rows).split("\n");
    expect(text).toHaveLength(20);
    expect(text[0]).toBe("row 3");
    expect(text.slice(11, 14)).toEqual(["row 14", "─".repeat(40), "row 15"]);
    expect(text.slice(-2)).toEqual(["row 20", "╰────────────╯"]);
  });
});

// Screens written for these tests, in the shapes agents draw.
const NEEDS_YOU: [string, string][] = [
  ["edit question with numbered choices", "Do you want to make this edit to parse.ts?\n❯ 1. Yes\n  2. No"],
  ["y/n prompt", "Overwrite build/out.js? (y/n)"],
  ["Enter to select", "  Pick a model\n  > fast\n    careful\n Enter to select"],
  ["Use Enter to select", "Use Enter to select, Esc to cancel"],
  ["Press Enter to submit", "Your name: ____\nPress Enter to submit"],
  ["(enter) confirm", "(enter) confirm  (esc) back"],
  ["hints with a middle dot", "↑↓ to navigate · enter select · esc back"],
  ["arrows without 'to'", "↑/↓ navigate, tab switch"],
  ["Esc to go back", "Choose a setting\n  colours\n  keys\nEsc to go back"],
  ["Allow execution followed by its options", "Allow execution of 'rm -rf build'?\n  ● Yes, allow once\n  ○ Yes, allow always\n  ○ No, suggest changes"],
  ["Apply this change with choices", "Apply this change?\n 1. Yes\n 2. No, tell the agent why"],
  ["Permission required with choices", "Permission required\n  write src/app.ts\n  Allow once   Allow always   Reject"],
  ["Do you want to proceed", "Run shell command: make\nDo you want to proceed?\n❯ Yes\n  No"],
  ["folder trust", "Do you trust the files in this folder?\n 1. Yes, proceed\n 2. No, exit"],
  ["sign-in method", "Select an authentication method:\n  Login with a browser\n  Use an API key"],
  // Sign-in and consent questions as agents word them.
  ["log in, y/n in brackets", "Would you like to log in to Kiro? [(y)es, (n)o]:"],
  ["login to continue with the browser", "  Login to continue\n\n  Press return to open your browser"],
  ["finish signing in", "Finish signing in via your browser.\nhttps://example.com/auth?code=1\nPress esc to cancel"],
  ["(y/n)", "Delete 3 files? (y/n)"],
  ["[y/N]", "Proceed with the install? [y/N] "],
  ["[Y/n]", "Do you want to continue? [Y/n] y"],
  ["[(y)es, (n)o]", "Trust this folder? [(y)es, (n)o]:"],
  ["(yes/no)", "Send anonymous usage data? (yes/no)"],
  ["(Y)es/(N)o with a default", "Add file to the chat? (Y)es/(N)o/(D)on't ask again [Yes]:"],
  ["y/n/t", "Allow this action? Use 't' to trust (always allow) this tool for the session. [y/n/t]:"],
  ["run question with key-marked choices", "Run this command?\nnpm test\n → Run (once) (y)\n   Skip (esc or n)"],
  ["confirm with number keys", "Do you want to run this command?\n❯ 1. Yes\n  2. No (Esc)\nConfirm with number keys or ↑↓ keys and Enter, Cancel with Esc"],
];

const NOT_NEEDS_YOU: [string, string][] = [
  ["Allow question followed by more text", "Allow reading secrets.env?\nI'll skip that file and go on."],
  ["plain output", "Compiled 12 files\nAll tests passed"],
  ["question in prose without choices", "Should the cache be cleared? It depends on the build.\nDone."],
  ["prompt box", "╭────────╮\n│ >      │\n╰────────╯\n? for shortcuts"],
  ["enter elsewhere in prose", "We enter the loop and select a branch."],
  ["a trusted-source remark", "The data comes from a trusted source"],
  ["agreeing in prose", "I agree that the cache is stale."],
  ["return in prose", "We return to select the branch later."],
  ["signing in in prose", "If you are not logged in to npm, publishing fails."],
  // Finished replies whose words name a choice, a code or a sign-in.
  ["a reply about selecting a theme", "⏺ Added a dropdown so users can select the theme.\n╭──────╮\n│ >    │\n╰──────╯\n  ? for shortcuts"],
  ["a reply ending the screen", "⏺ Added a dropdown so users can select the theme."],
  ["a reply about pasting a code", "⏺ Login works: paste the code from the email to finish.\n\n>"],
  ["a reply about a Google account", "● Users can now sign in with their Google account from the header.\n> \n  ? for shortcuts"],
  ["a reply about logging in", "• Log in to your account page to see the new chart.\n\n› Ask Codex to do anything"],
  ["a reply choosing a mode", "✦ I chose the dark mode as default. Select the theme in Settings to change it."],
  ["a reply about trust", "⏺ Trust this folder only when you wrote its scripts yourself."],
  ["a reply quoting a key hint", "⏺ The dialog now shows Enter to confirm and Esc to cancel.\n>"],
  ["a reply with a numbered list and the prompt", "● 1. Fixed the parser\n  2. Added tests\n\n│ > │\n? for shortcuts"],
  ["a reply asking in prose, then the prompt", "⏺ Should I also update the docs?\n  1. Yes, the README\n  2. No\n> \n? for shortcuts"],
  ["a reply quoting a y/n prompt", "⏺ The script asks (y/n) before it deletes anything."],
  ["a reply quoting a question", "⏺ The installer now asks Do you want to continue before overwriting.\n>"],
  ["a reply about waiting for input", "⏺ The server is waiting for input on stdin, so I added a timeout.\n>"],
  ["a reply about approval", "⏺ No approval required for reads; writes ask first.\n>"],
  ["a reply about not being logged in", "⏺ Not logged in to npm, so publishing was skipped."],
  ["a composer footer with send", "› Explain this codebase\n  ⏎ send   ⌃J newline   ⌃T transcript   ⌃C quit"],
];

describe("needs-input patterns", () => {
  it.each(NEEDS_YOU)("%s", (_name, text) => {
    expect(needs_input(text)).toBe(true);
  });
  it.each(NOT_NEEDS_YOU)("not: %s", (_name, text) => {
    expect(needs_input(text)).toBe(false);
  });
});

describe("working patterns", () => {
  it.each([
    ["✻ Thinking… (esc to interrupt)", true],
    ["Reading (esc interrupt)", true],
    // A hint the program wrapped in a narrow pane.
    ["■■⬝⬝ Rate limit reached [retrying in 5s attempt #5] esc\n          interrupt", true],
    // Pi's key hints at its start name the key, not work.
    [" escape interrupt · ctrl+c/ctrl+d clear/exit · / commands", false],
    ["ctrl+c to interrupt", true],
    ["Searching · esc to cancel, 6s", true],
    ["Compiling (6s · esc to cancel)", true],
    ["• Working (12s • esc to interrupt)", true],
    ["⠹ Running the suite", true],
    ["  ⠏ Fetching", true],
    ["esc to cancel", false],
    ["Working on it", false],
    ["⠀ blank braille", false],
    ["All done", false],
  ])("%j → %s", (text, working) => {
    expect(is_working(text)).toBe(working);
  });
});

describe("derivation", () => {
  const base: DeriveInput = {
    state: "idle",
    hasProcess: true,
    exited: false,
    statusText: "",
    titleSpinning: false,
    lastWorkingAt: 0,
    sinceOutput: 10_000,
    now: 1_000_000,
  };
  it.each<[string, Partial<DeriveInput>, string]>([
    ["never started keeps its state", { hasProcess: false, state: "working" }, "working"],
    ["exited is idle", { hasProcess: false, exited: true, state: "working" }, "idle"],
    ["reported waiting beats a quiet screen", { explicit: { state: "needs_you", at: 999_000 } }, "needs_you"],
    ["reported working", { explicit: { state: "working", at: 999_000 } }, "working"],
    ["reported done after working", { state: "working", explicit: { state: "done", at: 999_000 } }, "done"],
    ["reported idle after working", { state: "needs_you", explicit: { state: "idle", at: 999_000 } }, "done"],
    ["reported done from idle", { explicit: { state: "done", at: 999_000 } }, "idle"],
    ["report older than 10 minutes ignored", { explicit: { state: "needs_you", at: 1_000_000 - 600_000 } }, "idle"],
    ["question on screen", { statusText: "Apply this edit?\n❯ 1. Yes\n  2. No" }, "needs_you"],
    ["question beats the spinner", { statusText: "Apply this edit?\n❯ 1. Yes\n  2. No", titleSpinning: true }, "needs_you"],
    ["spinning title", { titleSpinning: true }, "working"],
    ["working hint", { statusText: "(esc to interrupt)" }, "working"],
    ["recent sign and output hold working", { state: "working", lastWorkingAt: 999_000, sinceOutput: 100 }, "working"],
    ["old sign ends the work", { state: "working", lastWorkingAt: 998_000, sinceOutput: 100 }, "done"],
    ["quiet output ends the work", { state: "working", lastWorkingAt: 999_000, sinceOutput: 3000 }, "done"],
    ["done stays done", { state: "done" }, "done"],
    ["idle stays idle", { state: "idle" }, "idle"],
  ])("%s", (_name, patch, expected) => {
    expect(derive_pane_status({ ...base, ...patch }).state).toBe(expected);
  });

  it("records the time of a working sign", () => {
    expect(derive_pane_status({ ...base, titleSpinning: true }).lastWorkingAt).toBe(1_000_000);
    expect(derive_pane_status({ ...base }).lastWorkingAt).toBe(0);
  });
});
