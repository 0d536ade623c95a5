// Screens of the real agent programs (fixtures/real, see its README), read
// the way the engine reads them: the status each gives, and the activity
// line, which says what the agent does or asks and never shows its chrome
// (footers, status bars, tips, spinner words while the answer streams, the
// words typed in its input box).
import { existsSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { PaneStatus } from "../state/layout_types";
import { activity_line, opening_rows, spinner_words } from "./activity";
import { agent_from_banner, agent_from_title, derive_pane_status, display_title, status_screen_text, STATUS_ROWS_READ } from "./rules";
import { scan_retry_wait, scan_usage_limit, usage_limit_activity } from "./usage_limit";

const SCAN_ROWS = 30;

const fixture = (name: string) => new URL(`./fixtures/real/${name}.txt`, import.meta.url);

function screen(name: string): string[] {
  const text = readFileSync(fixture(name), "utf8");
  return text.replace(/\n$/, "").split("\n").map((r) => r.replace(/\s+$/, ""));
}

const program_of = (name: string) => name.split("_")[0];
// The folder each program's screens were taken in: its paths show on them.
const TAKEN_IN: Record<string, string> = { nanocoder: "/tmp/rig79", continue: "/tmp/rig79", copilot: "/tmp/rig79" };
const folder_of = (name: string) => (name.includes("_signin") ? "/tmp/rig79s" : (TAKEN_IN[program_of(name)] ?? "/tmp/rig56"));

// Screens shown before the user's first prompt.
const BEFORE_PROMPT = /_(?:starting|idle|typing|trust|slash_menu|first_run|signin\w*)$|^claude_startup_/;

// What the engine keeps of a program's start-up: the rows its screens
// showed before the user's first prompt.
function opening(name: string): Set<string> {
  const shots = ["starting", "idle", "typing"].map((s) => `${program_of(name)}_${s}`).filter((n) => existsSync(fixture(n)));
  return new Set(shots.flatMap((n) => opening_rows(read(n))));
}

// The programs that draw on the alternate screen: the engine reads it whole.
const ALTERNATE_SCREEN = ["opencode", "kilo", "cline"];
const on_alternate_screen = (name: string) => ALTERNATE_SCREEN.includes(name.split("_")[0]) && !name.endsWith("_quit");

// The rows the engine reads of a dump: a program on the alternate screen
// whole, others up to just under their cursor (the empty rows at the dump's
// end are below it), the last `n`; and, as a screen is read from the latest
// prompt mark on, from the row given for it: Pi marks each message as a
// prompt (OSC 133), the shell its prompt.
function read(name: string, mark?: string, n = SCAN_ROWS): string[] {
  let rows = screen(name);
  if (!on_alternate_screen(name)) {
    while (rows.length && rows[rows.length - 1] === "") rows.pop();
    rows = rows.slice(-n);
  }
  if (mark === undefined) return rows;
  const at = rows.map((r) => r.trim()).lastIndexOf(mark);
  if (at < 0) throw new Error(`${name}: no row "${mark}"`);
  return rows.slice(at);
}

// What the screen alone says of a pane that was working and has been quiet
// for a while, from the rows the engine reads for the status.
function seen(rows: string[]): "needs_you" | "working" | "quiet" {
  const state: PaneStatus = derive_pane_status({
    state: "working",
    hasProcess: true,
    exited: false,
    statusText: status_screen_text(rows),
    titleSpinning: false,
    lastWorkingAt: 0,
    sinceOutput: 10_000,
    now: 1_000_000,
  }).state;
  return state === "done" || state === "idle" ? "quiet" : (state as "needs_you" | "working");
}

const STREAMED = (part: number) => `Streaming slowly through a long scripted answer, part ${part}.`;
const SLOW = (part: number, tag = "[while]") => `A slow answer streams, part ${part} ${tag}.`;
const OPENCODE_QUESTION = "Permission required · Shell command · $ touch proof_opencode.txt";

// [screen, status, activity, the row Pi's latest mark stands on]
const SCREENS: [string, "needs_you" | "working" | "quiet", string, string?][] = [
  // Start-up: banners, logos, tips, hints and footers say nothing.
  ["claude_startup_auto_mode_menu", "needs_you", "Make auto mode your default permission mode?"],
  ["codex_starting", "quiet", ""],
  ["codex_idle", "quiet", ""],
  ["gemini_starting", "quiet", ""],
  ["gemini_idle", "quiet", ""],
  ["qwen_starting", "quiet", ""],
  ["qwen_idle", "quiet", ""],
  ["opencode_starting", "quiet", ""],
  ["opencode_idle", "quiet", ""],
  ["pi_idle", "quiet", ""],
  // Cline's notice at start (closed by any key), its logo of "@" and
  // greeting; Kilo Code's logo, tips and notices.
  ["cline_starting", "quiet", ""],
  ["cline_idle", "quiet", ""],
  ["kilo_starting", "quiet", ""],
  ["kilo_idle", "quiet", ""],
  // A menu of slash commands, opened by typing "/".
  ["cline_slash_menu", "quiet", ""],
  ["kilo_slash_menu", "quiet", ""],
  // A prompt typed, not sent: the words in the input box are no activity.
  ["claude_typing", "quiet", ""],
  ["codex_typing", "quiet", ""],
  ["opencode_typing", "quiet", ""],
  ["pi_typing", "quiet", ""],
  ["cline_typing", "quiet", ""],
  ["kilo_typing", "quiet", ""],
  // Dialogs: their question, never a row of their body.
  ["claude_approval", "needs_you", "Do you want to proceed?"],
  ["codex_approval", "needs_you", "Would you like to run the following command?"],
  ["gemini_approval", "needs_you", "Allow execution of [Shell]?"],
  ["qwen_approval", "needs_you", "Allow execution of: 'touch'?"],
  // In a pane 62 columns wide, read with the rows above it: the border of
  // the banner's box under its ">_" is no menu.
  ["qwen_approval_narrow", "needs_you", "Allow execution of: 'touch'?"],
  ["opencode_approval", "needs_you", OPENCODE_QUESTION],
  ["cline_approval", "needs_you", "Approve tool call?"],
  // The same over a transcript that scrolls: a scroll bar at the right
  // edge, the spinner still turning above the dialog.
  ["cline_approval_scrolled", "needs_you", "Approve tool call?"],
  ["kilo_approval", "needs_you", "Permission required · Create the file · $ touch proof_kilo.txt"],
  // In a wide pane Kilo Code draws a panel beside its transcript (the
  // session's title, tokens, costs, models).
  ["kilo_wide_approval", "needs_you", "Permission required · Create the file · $ touch proof_kilo.txt"],
  // Cline's first start: a provider to pick, in boxes.
  ["cline_first_run", "needs_you", "Connect a model provider to get started."],
  // Before the first word of the answer: the prompt it works on, not the
  // spinner's words (Qwen Code's are jokes) or a label of mode and model.
  ["claude_working_thinking", "working", "SLOW think first"],
  ["codex_working_thinking", "working", "SLOW think first"],
  ["gemini_working_thinking", "working", "SLOW think first"],
  ["qwen_working_thinking", "working", "SLOW think first"],
  ["opencode_working_thinking", "working", "SLOW please work a while"],
  ["pi_working_thinking", "working", "SLOW please work a while", "SLOW please work a while"],
  ["cline_working_thinking", "working", "SLOW please work a while"],
  ["kilo_working_thinking", "working", "SLOW please work a while"],
  // While the answer streams: its text, not the footer, a loading joke or
  // a spinner's word.
  ["claude_working", "working", STREAMED(6)],
  ["codex_working", "working", STREAMED(6)],
  ["gemini_working", "working", STREAMED(6)],
  ["qwen_working", "working", STREAMED(6)],
  ["opencode_working", "working", SLOW(6)],
  ["pi_working", "working", SLOW(6), SLOW(1)],
  // Cline's spinner stands in front of the answer's first row.
  ["cline_working", "working", SLOW(6, "while")],
  ["kilo_working", "working", SLOW(6, "[environment_details]")],
  // Cline's scroll bar, its thumb two rows long, as the engine read it in
  // Corvane's pane.
  ["cline_working_scroll_thumb", "working", SLOW(8, "sight")],
  ["kilo_wide_working", "working", SLOW(7, "environment_details")],
  // The same with words typed in the input box, unsent. Claude Code's
  // footer drops its working sign while the user types: its screen alone
  // looks quiet, and the engine holds the work while the answer streams.
  ["claude_working_with_unsent_input", "quiet", STREAMED(10)],
  ["codex_working_with_unsent_input", "working", STREAMED(11)],
  ["gemini_working_with_unsent_input", "working", STREAMED(10)],
  ["qwen_working_with_unsent_input", "working", STREAMED(10)],
  ["opencode_working_with_unsent_input", "working", SLOW(10, "while")],
  ["pi_working_with_unsent_input", "working", SLOW(10), SLOW(1)],
  ["cline_working_with_unsent_input", "working", SLOW(10, "while")],
  ["kilo_working_with_unsent_input", "working", SLOW(10, "environment_details")],
  // The turn over: the answer's last row, not the turn's time or label.
  ["claude_done_after_approval", "quiet", "Done."],
  ["codex_done_after_approval", "quiet", "Done."],
  ["gemini_done_after_approval", "quiet", "Done."],
  ["qwen_done_after_approval", "quiet", "Done."],
  ["opencode_done_after_approval", "quiet", "Done."],
  ["pi_done_after_command", "quiet", "Done.", "Done."],
  ["gemini_done_quick_answer", "quiet", "Scripted answer: all clear."],
  ["qwen_done_quick_answer", "quiet", "Scripted answer: all clear."],
  ["opencode_done_quick_answer", "quiet", "Scripted answer: all clear one."],
  ["pi_done_quick_answer", "quiet", "Scripted answer: all clear [one].", "Scripted answer: all clear [one]."],
  ["claude_done_after_slow_with_unsent_input", "quiet", STREAMED(20)],
  ["codex_done_after_slow_with_unsent_input", "quiet", STREAMED(20)],
  ["gemini_done_after_slow_with_unsent_input", "quiet", STREAMED(20)],
  ["qwen_done_after_slow_with_unsent_input", "quiet", STREAMED(20)],
  ["opencode_done_after_slow_with_unsent_input", "quiet", SLOW(12, "while")],
  ["pi_done_after_slow_with_unsent_input", "quiet", SLOW(12), SLOW(1)],
  ["cline_done_quick_answer", "quiet", "Scripted answer: all clear one."],
  ["cline_done_after_approval", "quiet", "Done."],
  ["cline_done_scrolled", "quiet", "Done."],
  ["cline_done_after_slow_with_unsent_input", "quiet", SLOW(12, "while")],
  ["kilo_done_quick_answer", "quiet", "Scripted answer: all clear environment_details."],
  ["kilo_done_after_approval", "quiet", "Done."],
  ["kilo_done_after_slow_with_unsent_input", "quiet", SLOW(12, "environment_details")],
  ["kilo_wide_done_quick_answer", "quiet", "Scripted answer: all clear environment_details."],
  ["kilo_wide_done_after_slow", "quiet", SLOW(12, "environment_details")],
  // A rate limit waited out: working, the wait where the program shows it,
  // else the prompt (never a joke of the spinner's).
  ["claude_rate_limit", "working", "Rate limit · retrying in 3s"],
  ["gemini_rate_limit", "working", "LIMIT now"],
  ["qwen_rate_limit", "working", "LIMIT now"],
  ["qwen_rate_limit_later", "working", "LIMIT now"],
  ["opencode_rate_limit", "working", "Rate limit · retrying in 19m 56s"],
  ["pi_rate_limit", "working", "LIMIT now", "LIMIT now"],
  ["kilo_rate_limit", "working", "Rate limit · retrying in 19m 57s"],
  // Cline retries behind its spinner, then gives up.
  ["cline_rate_limit", "working", "LIMIT now"],
  ["cline_rate_limit_given_up", "quiet", "Error: Rate limit reached"],
  // Agents a user adds (Nanocoder, Continue CLI) and Copilot CLI, taken
  // after the rules above were written. A trust question asks in its
  // question, never its choices; a dialog's choices in line under a cursor
  // are a menu whatever they say; a band behind a bar is Nanocoder's input
  // box, the question above it its label (shown from its start); its mode
  // row, token counts and turn time, Continue CLI's footer and Copilot
  // CLI's folder with its branch are chrome.
  ["nanocoder_trust", "needs_you", "Do you trust the files in this folder?"],
  ["nanocoder_starting", "quiet", ""],
  ["nanocoder_idle", "quiet", ""],
  ["nanocoder_typing", "quiet", ""],
  ["nanocoder_approval", "needs_you", 'Do you want to execute tool "execute_bash"?'],
  ["nanocoder_done_quick_answer", "quiet", "Scripted answer: all clear [one]."],
  ["nanocoder_done_after_approval", "quiet", "Done."],
  ["nanocoder_working_thinking", "working", "SLOW please work a while"],
  ["nanocoder_working", "working", SLOW(6, "[while]")],
  ["nanocoder_working_with_unsent_input", "working", SLOW(10, "[while]")],
  ["nanocoder_done_after_slow_with_unsent_input", "quiet", SLOW(12, "[while]")],
  ["nanocoder_rate_limit", "working", "LIMIT now"],
  ["continue_starting", "quiet", ""],
  ["continue_idle", "quiet", ""],
  ["continue_typing", "quiet", ""],
  ["continue_approval", "needs_you", "Would you like to continue?"],
  ["continue_done_quick_answer", "quiet", "Scripted answer: all clear [one]."],
  ["continue_done_after_approval", "quiet", "Done."],
  ["continue_working_thinking", "working", "SLOW please work a while"],
  ["continue_done_after_slow_with_unsent_input", "quiet", SLOW(12, "[while]")],
  ["continue_rate_limit", "working", "LIMIT now"],
  ["copilot_trust", "needs_you", "Do you trust the files in this folder?"],
  ["copilot_starting", "quiet", ""],
  ["copilot_idle", "quiet", ""],
  ["copilot_typing", "quiet", ""],
  ["copilot_approval", "needs_you", "Do you want to run this command?"],
  ["copilot_done_quick_answer", "quiet", "Scripted answer: all clear [one]."],
  ["copilot_done_after_approval", "quiet", "Done."],
  // Copilot CLI's screen alone shows no work before the first word ("◎
  // Working"): its mark turning does (the replayed frames).
  ["copilot_working_thinking", "quiet", "SLOW please work a while"],
  ["copilot_working", "working", SLOW(6, "[while]")],
  ["copilot_working_with_unsent_input", "working", "A slow answer streams, part 10 [wh"],
  ["copilot_done_after_slow_with_unsent_input", "quiet", SLOW(12, "[while]")],
  ["copilot_rate_limit", "quiet", "429 Rate limit reached"],
  // What each program asks first in a home with nothing set up: a menu's
  // heading asks where no row ends in a question mark; a field waits for
  // its value. Claude Code, offline, says it cannot connect; OpenCode and Pi
  // wait for a prompt with a tip or a warning.
  ["claude_signin", "quiet", ""],
  ["codex_signin", "needs_you", "Choose how you want to use Codex."],
  // Its first choice taken: the browser it waits on.
  ["codex_signin_browser", "needs_you", "Finish signing in via your browser"],
  ["gemini_signin", "needs_you", "Do you trust the files in this folder?"],
  ["qwen_signin", "needs_you", "Select Authentication Method"],
  ["opencode_signin", "quiet", ""],
  ["pi_signin", "quiet", ""],
  ["continue_signin", "needs_you", "Enter your Anthropic API key:"],
  // Back at the shell after the program's own quit.
  ["opencode_quit", "quiet", "", "$"],
  ["pi_quit", "quiet", "", "$"],
  ["cline_quit", "quiet", "", "$"],
  ["kilo_quit", "quiet", "", "$"],
  ["nanocoder_quit", "quiet", "", "$"],
  ["continue_quit", "quiet", "", "$"],
  ["copilot_quit", "quiet", "", "$"],
];

// The activity the engine shows: while the agent works, a wait it shows;
// told whether the conversation has begun, and what the start-up showed.
function shown(name: string, rows: string[], status: string): string {
  const before = BEFORE_PROMPT.test(name);
  const options = before ? { conversing: false } : { conversing: true, opening: opening(name) };
  const folder = folder_of(name);
  return (status === "working" ? scan_retry_wait(rows) : null) ?? activity_line(rows, `${folder}/proj`, `${folder}/home`, options);
}

describe("real agent screens", () => {
  it.each(SCREENS)("%s: %s, activity %j", (name, status, activity, mark) => {
    const rows = read(name, mark);
    expect(seen(read(name, mark, STATUS_ROWS_READ))).toBe(status);
    expect(shown(name, rows, status)).toBe(activity);
  });

  it("Qwen Code's spinner tells jokes: its words change while nothing else does", () => {
    const [before, after] = [read("qwen_rate_limit"), read("qwen_rate_limit_later")].map(spinner_words);
    expect(before?.words).not.toBe(after?.words);
    expect(before?.rest).toBe(after?.rest);
  });

  it("Codex's usage limit, wrapped over two rows, is the activity with its reset time", () => {
    const rows = read("codex_usage_limit");
    const now = new Date(2026, 11, 15, 18, 30).getTime();
    const limit = scan_usage_limit(rows, now);
    expect(limit).toEqual({ resetAt: new Date(2026, 11, 15, 19, 52).getTime(), label: "19:52" });
    expect(usage_limit_activity(limit!)).toBe("Usage limit · resets 19:52");
    expect(seen(read("codex_usage_limit", undefined, STATUS_ROWS_READ))).toBe("quiet");
  });

});

// An agent typed into a shell pane is named by its banner on screen, or by
// the title it sets (fixtures/real/titles.txt: each program's titles from
// its start through a slow answer to its quit, as tmux read them).
describe("agents named by their real banners and titles", () => {
  const programs = ["claude", "codex", "gemini", "qwen", "opencode", "pi", "nanocoder", "continue", "copilot"];
  const BANNERS: Record<string, string> = { claude: "claude", codex: "codex", gemini: "gemini" };
  it.each(programs.flatMap((p) => ["starting", "idle"].map((s) => `${p}_${s}`)))("%s", (name) => {
    expect(agent_from_banner(read(name, undefined, 40))).toBe(BANNERS[program_of(name)]);
  });

  // The titles that name the program alone; the others (a task, a folder,
  // a state) name none.
  const NAMING: Record<string, string> = { "Claude Code": "claude", "✳ Claude Code": "claude", OpenCode: "opencode", "GitHub Copilot": "copilot" };
  const titles = readFileSync(fixture("titles"), "utf8")
    .trimEnd()
    .split("\n")
    .map((l) => l.split("\t") as [string, string]);
  // The names a pane knows its agent by: its id, name and command.
  const NAMES: Record<string, string[]> = { claude: ["claude", "Claude Code", "claude"], opencode: ["opencode", "OpenCode", "opencode"] };
  it.each(titles)("%s: %j", (_program, title) => {
    const found = agent_from_title(title);
    expect(found).toBe(NAMING[title]);
    // A title that only names the program is no task.
    if (found && NAMES[found]) expect(display_title(title, NAMES[found]).title).toBe("");
  });
});

// Shapes the real programs draw that the dumps above do not hold: a tip
// wrapped onto the next row, an effort footer, the shell's prompt after the
// agent quit, a dialog's labelled rows.
describe("agent chrome in the activity line", () => {
  it.each<[string, string, string]>([
    ["a tip wrapped onto the next row", `
● Renamed the module.
  ⎿  Tip: Use /statusline to set up a custom status line that will display beneath the input box (see
     /config)`, "Renamed the module."],
    ["a start-up box and a tip wrapped onto the next row", `
  │ >_ Qwen Code (v0.15.10)                                │
  │                                                        │
  │ API Key | qwen3-coder-plus (/model to change)          │
  │ ~/proj                                                 │
  └────────────────────────────────────────────────────────┘
  Tips: Add a QWEN.md file to give Qwen Code persistent
  project context.
──────────────────────────────────────────────────────────────
>   Type your message or @path/to/file
──────────────────────────────────────────────────────────────
  ? for shortcuts`, ""],
    ["an effort footer", "● Renamed the module.\n\n  medium · /effort", "Renamed the module."],
    ["tips under their heading", "Tips for getting started:\n1. Ask coding questions\n2. /help for more information", ""],
    ["the shell's prompt after the agent quit", "bash-5.2$", ""],
    ["a status bar with the folder and the last prompt", `● Renamed the module.
  GPT-6-Sol medium · ~/proj · SLOW please work a while`, "Renamed the module."],
    ["the words typed into a boxed input", `✦ Renamed the module.
╭──────────────────────────────────────────────╮
│ > SLOW please work a wh                      │
╰──────────────────────────────────────────────╯
 ~/proj     no sandbox     Auto`, "Renamed the module."],
    ["words typed into an input box drawn as a band between half blocks", `
✦ Streaming slowly through a long scripted answer, part 12.

──────────────────────────────────────────────────────────────
 Shift+Tab to accept edits

▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄
 > unsent words here
▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀
 workspace (/directory)           sandbox              /model
 ~/proj                           no sandbox             Auto`, "Streaming slowly through a long scripted answer, part 12."],
    ["a spinner's words while tokens come down", `✦ Reading the parser first.
⠏ Reticulating splines (3s · ↓ 40 tokens · esc to cancel)`, "Reading the parser first."],
    ["a dialog's reason row", `  Would you like to run the following command?

  Reason: Create the file?

  $ touch proof.txt

› 1. Yes, proceed (y)
  2. No, and tell Codex what to do differently (esc)`, "Would you like to run the following command?"],
  ])("%s", (_what, text, expected) => {
    expect(activity_line(text.replace(/^\n/, "").split("\n"), "/tmp/rig56/proj", "/tmp/rig56")).toBe(expected);
  });
});
