process.env.TZ = "UTC";
import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PaneMeta } from "../host/types";
import { getState, setState } from "../state/app_state";
import { update_pane } from "../state/actions";
import type { Pane } from "../state/types";
import { fake_terminals, type FakeTerminals } from "../test/fake_screens";
import { leaf, load_layout, split } from "../test/layout_fixture";
import { forget_pane_status, on_pane_meta, reset_status_engine, screen_wiped, status_tick, TICK_MS } from "./engine";
import { settle_visible_done } from "./pane_status";

let fake: FakeTerminals;
let screens: FakeTerminals["screens"];
let transitions: string[];
let toasts: string[];
let typed: string[];
let notes: string[];
const show = (paneId: string, text: string) => fake.show(paneId, text);
const type_in = (paneId: string) => fake.type_in(paneId);
const press_keys = (paneId: string) => fake.press_keys(paneId);

const meta = (paneId: string, kind: PaneMeta["kind"], value = "", extra = "") =>
  on_pane_meta({ id: Number(paneId.slice(1)), kind, value, extra });

const pane = (id: string): Pane => getState().panes[id];

// Runs the 400 ms tick for a while on the fake clock.
function run_ticks(ms: number): void {
  for (let t = 0; t < ms; t += TICK_MS) {
    vi.advanceTimersByTime(TICK_MS);
    status_tick();
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-10T10:00:00Z"));
  reset_status_engine();
  fake = fake_terminals();
  ({ screens, transitions, toasts, typed, notes } = fake);
  // p1 and p2 share the active tab; p3 sits in a background tab.
  load_layout(
    [
      {
        id: "s1",
        tabs: [
          { id: "t1", root: split("x", "row", leaf("p1"), leaf("p2")) },
          { id: "t2", root: leaf("p3") },
        ],
      },
    ],
    {
      p1: { agentId: "codex", launchedAgent: true, state: "idle", ptyId: 1, cwd: "/repo" },
      p2: { ptyId: 2, cwd: "/repo" },
      p3: { agentId: "claude", launchedAgent: true, state: "idle", ptyId: 3, cwd: "/repo" },
    },
    {
      profiles: {
        shells: [{ id: "bash", name: "Bash", kind: "bash", program: "/bin/bash", args: [] }],
        agents: [
          { id: "claude", name: "Claude Code", command: "claude", installed: true, path: null, installHint: "", resumeArgs: null },
          { id: "codex", name: "Codex", command: "codex", installed: true, path: null, installHint: "", resumeArgs: null },
        ],
        editor: null,
      },
    },
  );
});

afterEach(() => {
  reset_status_engine();
  vi.useRealTimers();
});

describe("an agent out of sight", () => {
  it("goes working → needs you → working → done, and idle once looked at", () => {
    type_in("p3");
    show("p3", "✻ Reading the code… (esc to interrupt)");
    run_ticks(400);
    expect(pane("p3")).toMatchObject({ state: "working", used: true });
    show("p3", "Do you want to make this edit to app.ts?\n❯ 1. Yes\n  2. No");
    run_ticks(400);
    show("p3", "✻ Editing… (esc to interrupt)");
    run_ticks(400);
    show("p3", "⏺ Edited app.ts\n\n> ");
    run_ticks(1200);
    expect(pane("p3").state).toBe("working");
    run_ticks(800);
    expect(pane("p3").state).toBe("done");
    run_ticks(10_000);
    expect(pane("p3").state).toBe("done");
    setState({ spaces: getState().spaces.map((s) => ({ ...s, activeTabId: "t2" })) });
    settle_visible_done();
    expect(pane("p3").state).toBe("idle");
    expect(transitions).toEqual(["p3 idle→working", "p3 working→needs_you", "p3 needs_you→working", "p3 working→done"]);
  });

  it("stays done in an unfocused window even on the active tab", () => {
    setState({ windowFocused: false });
    type_in("p1");
    show("p1", "⠋ Thinking");
    run_ticks(400);
    show("p1", "Finished.");
    run_ticks(2400);
    settle_visible_done();
    expect(pane("p1").state).toBe("done");
    expect(transitions).toEqual(["p1 idle→working", "p1 working→done"]);
  });
});

describe("an agent in sight", () => {
  it("goes done and, 1.2 s later, idle", () => {
    type_in("p1");
    show("p1", "Working (3s • esc to interrupt)");
    run_ticks(400);
    show("p1", "All tests pass.");
    run_ticks(2000);
    expect(pane("p1").state).toBe("done");
    run_ticks(1200);
    expect(pane("p1").state).toBe("idle");
    expect(transitions).toEqual(["p1 idle→working seen", "p1 working→done seen", "p1 done→idle seen"]);
  });

  it("a zoomed tab hides its other panes", () => {
    setState({ tabs: getState().tabs.map((t) => (t.id === "t1" ? { ...t, zoomed: true, activePaneId: "p2" } : t)) });
    show("p1", "Apply this change?\n❯ 1. Yes\n  2. No");
    run_ticks(400);
    expect(transitions).toEqual(["p1 idle→needs_you"]);
  });
});

describe("explicit reports", () => {
  it("override the screen for ten minutes; release hands back to the screen", () => {
    type_in("p3");
    meta("p3", "agentState", "waiting");
    expect(pane("p3").state).toBe("needs_you");
    show("p3", "⠙ Building");
    run_ticks(590_000);
    expect(pane("p3").state).toBe("needs_you");
    run_ticks(12_000);
    expect(pane("p3").state).toBe("working");
    meta("p3", "agentState", "finished");
    expect(pane("p3").state).toBe("done");
    meta("p3", "agentState", "release");
    meta("p3", "agentState", "sleepy");
    run_ticks(400);
    expect(pane("p3").state).toBe("working");
  });

  it("name a shell pane's agent", () => {
    meta("p2", "agentState", "busy", "aider");
    expect(pane("p2")).toMatchObject({ agentId: "aider", state: "working" });
    meta("p2", "agentState", "idle");
    expect(pane("p2").state).toBe("done");
  });
});

describe("agents detected in a shell pane", () => {
  it("from a title, until the shell's next prompt", () => {
    meta("p2", "title", "✳ Claude Code");
    expect(pane("p2")).toMatchObject({ agentId: "claude", state: "idle", title: "", launchedAgent: false });
    vi.advanceTimersByTime(50);
    type_in("p2");
    meta("p2", "title", "⠐ Fixing the build");
    expect(pane("p2")).toMatchObject({ title: "Fixing the build", titleSpinning: true });
    run_ticks(400);
    expect(pane("p2").state).toBe("working");
    meta("p2", "prompt", "B");
    expect(pane("p2").agentId).toBe("claude");
    meta("p2", "prompt", "A");
    expect(pane("p2")).toMatchObject({ agentId: undefined, state: "none", title: "", titleSpinning: false });
  });

  it("from a banner on every fifth tick", () => {
    show("p2", "$ gemini\n Gemini CLI v0.9.1\n > ");
    run_ticks(1600);
    expect(pane("p2").agentId).toBeUndefined();
    run_ticks(400);
    expect(pane("p2")).toMatchObject({ agentId: "gemini", state: "idle" });
  });

  it("from the foreground program the host names, whatever the screen shows, until it ends", () => {
    // A dialog before any title or banner: the program alone names the agent.
    show("p2", "Do you trust the files in this folder?\n❯ 1. Yes, proceed\n  2. No, exit");
    meta("p2", "agent", "qwen");
    expect(pane("p2")).toMatchObject({ agentId: "qwen", state: "idle", launchedAgent: false });
    run_ticks(400);
    expect(pane("p2").state).toBe("needs_you");
    // A title route that named another agent gives way to the program.
    meta("p2", "agent", "kilo");
    expect(pane("p2").agentId).toBe("kilo");
    meta("p2", "agent", "");
    expect(pane("p2")).toMatchObject({ agentId: undefined, state: "none", title: "" });
    // A launched agent keeps its own id; a session id is kept for it only.
    meta("p1", "agent", "qwen");
    meta("p1", "agent", "");
    meta("p1", "session", "019a-77");
    meta("p2", "session", "019a-88");
    expect([pane("p1").agentId, pane("p1").sessionId, pane("p2").sessionId]).toEqual(["codex", "019a-77", undefined]);
    // Another pane's conversation is never taken.
    meta("p3", "session", "019a-77");
    expect(pane("p3").sessionId).toBeUndefined();
  });

  it("a launched agent's prompt leaves the plain shell it ran in, without a transition", () => {
    update_pane("p3", { sessionId: "ses_1", used: true, provider: "openrouter", model: "x/y", usage: { tokens: 10, output: 2 } });
    show("p3", "esc to interrupt");
    run_ticks(400);
    transitions = [];
    meta("p3", "prompt", "A");
    const p = pane("p3");
    expect(p).toMatchObject({ launchedAgent: false, state: "none", title: "", titleSpinning: false, activity: "" });
    for (const gone of ["agentId", "provider", "model", "sessionId", "resume", "used", "usage"] as const) expect(p[gone]).toBeUndefined();
    expect(transitions).toEqual([]);
    // An agent typed in it later is found as in any shell pane.
    meta("p3", "agent", "pi");
    expect(pane("p3")).toMatchObject({ agentId: "pi", launchedAgent: false, state: "idle" });
  });
});

describe("pane-meta", () => {
  it("folder, progress and titles reach the pane", () => {
    meta("p2", "cwd", "/repo/sub dir");
    expect(pane("p2").cwd).toBe("/repo/sub dir");
    meta("p2", "progress", "1", "40");
    expect(pane("p2").progress).toEqual({ state: 1, value: 40 });
    meta("p2", "progress", "3", "x");
    expect(pane("p2").progress).toEqual({ state: 3, value: 0 });
    meta("p2", "progress", "0");
    expect(pane("p2").progress).toBeUndefined();
    meta("p2", "title", "me@box: ~/repo");
    expect(pane("p2").title).toBe("");
    meta("p2", "title", "htop");
    expect(pane("p2").title).toBe("htop");
    meta("p2", "title", "pwsh.exe");
    expect(pane("p2").title).toBe("");
  });

  it("unknown panes and kinds are ignored", () => {
    const before = getState().panes;
    on_pane_meta({ id: 99, kind: "cwd", value: "/x", extra: "" });
    on_pane_meta({ id: 2, kind: "mystery" as PaneMeta["kind"], value: "/x", extra: "" });
    expect(getState().panes).toBe(before);
  });

  it("notifies only for panes out of sight", () => {
    meta("p1", "notify", "Build", "finished");
    meta("p3", "notify", "", "tests green");
    meta("p3", "notify", "only a value");
    setState({ settings: { ...getState().settings, notifications: false } });
    meta("p3", "notify", "muted");
    expect(notes).toEqual(["p3 Corvane: tests green", "p3 only a value: only a value"]);
  });
});

describe("start-up output", () => {
  const UPDATE = [
    "⠋ Checking for updates (esc to cancel, 1s)",
    "Update successful! The new version will be used on your next run.",
  ];

  it("an update at start is no work done: idle again, no finish, not used; the user's task then is", () => {
    show("p3", UPDATE[0]);
    run_ticks(400);
    show("p3", `${UPDATE[1]}\n> `);
    run_ticks(4000);
    expect(pane("p3")).toMatchObject({ state: "idle" });
    expect(pane("p3").used).toBeFalsy();
    expect(transitions).toEqual(["p3 idle→working", "p3 working→idle"]);
    type_in("p3");
    show("p3", "✻ Fixing the tests… (esc to interrupt)");
    run_ticks(400);
    show("p3", "⏺ Fixed.\n> ");
    run_ticks(4000);
    expect(pane("p3")).toMatchObject({ state: "done", used: true });
  });

  it("a task typed while the start-up's working sign is still held makes the pane used", () => {
    show("p3", UPDATE[0]);
    run_ticks(400);
    type_in("p3");
    show("p3", "✻ Fixing the tests… (esc to interrupt)");
    run_ticks(400);
    expect(pane("p3")).toMatchObject({ state: "working", used: true });
    show("p3", "⏺ Fixed.\n> ");
    run_ticks(4000);
    expect(pane("p3").state).toBe("done");
  });

  it("a task typed just before the start-up settles, answered only after, makes the pane used", () => {
    show("p3", UPDATE[0]);
    run_ticks(400);
    show("p3", `${UPDATE[1]}\n> `);
    run_ticks(1200);
    expect(pane("p3").state).toBe("working");
    // Typed between two ticks: the agent echoes it, and the tick that settles
    // the start-up comes before the agent's answer is drawn.
    vi.advanceTimersByTime(TICK_MS - 50);
    type_in("p3");
    show("p3", `${UPDATE[1]}\n> fix the tests`);
    vi.advanceTimersByTime(50);
    status_tick();
    // The prompt sent is work from its Enter.
    expect(pane("p3")).toMatchObject({ state: "working", used: true });
    show("p3", "✻ Fixing the tests… (esc to interrupt)");
    run_ticks(400);
    expect(pane("p3")).toMatchObject({ state: "working", used: true });
  });

  it.each([
    ["a shell pane's agent, typed before it was detected", "p2", () => meta("p2", "agent", "qwen")],
    ["a pane restarted with Enter", "p3", () => screen_wiped("p3", true)],
  ])("%s: only input after its start counts", (_what, id, start) => {
    type_in(id);
    vi.advanceTimersByTime(50);
    start();
    vi.advanceTimersByTime(50);
    screens[id].outputAt = 0;
    show(id, UPDATE[0]);
    run_ticks(400);
    show(id, UPDATE[1]);
    run_ticks(4000);
    expect(pane(id).state).toBe("idle");
    expect(transitions.filter((t) => t.includes("done"))).toEqual([]);
  });

  it("a question answered within the user's task is work: done after the reply", () => {
    type_in("p3");
    show("p3", "Do you want to proceed?\n❯ 1. Yes\n  2. No");
    run_ticks(400);
    press_keys("p3");
    show("p3", "⏺ Ran the tests: all pass.\n> ");
    run_ticks(4000);
    expect(pane("p3").state).toBe("done");
  });

  // Screens drawn at start before any task: Claude Code's question about its
  // permission mode, Qwen Code's long initialisation with a spinner (while
  // the emulator answers its queries, which is no input).
  const MENU = `Make auto mode your default permission mode?
❯ 1. Yes, make it my default
  2. No, not now
Enter to confirm · Esc to cancel`;
  const READY = "╭──────╮\n│ >    │\n╰──────╯\n  ? for shortcuts";
  it.each([
    ["a question answered", [MENU, READY], true],
    ["an initialisation's spinner under the input box", [`${READY}\n  ⠼ Initializing...`, READY], false],
    ["a spinner under the input box, then a question answered", [`${READY}\n  ⠼ Initializing...`, MENU, READY], true],
  ])("start-up work is no task: %s is never working and ends idle, with no finish and not used", (_what, shots, answered) => {
    for (const [i, shot] of shots.entries()) {
      if (answered && i === shots.length - 1) press_keys("p3");
      show("p3", shot);
      run_ticks(2000);
    }
    run_ticks(4000);
    expect(pane("p3").state).toBe("idle");
    expect(pane("p3").used).toBeFalsy();
    expect(transitions.filter((t) => t.includes("done") || t.includes("working"))).toEqual([]);
    expect(notes).toEqual([]);
  });

  // Qwen Code initialises for seconds under its input box, ready for a
  // prompt; the prompt sent then is the work.
  it("a spinner under the input box before the first prompt is start-up, then the prompt is work", () => {
    const box = "────────────\n>   Type your message or @path/to/file\n────────────";
    show("p3", `${box}\n  ⠋ Initializing...`);
    run_ticks(15_000);
    expect(pane("p3").state).toBe("idle");
    type_in("p3");
    show("p3", `  > hello\n${box}\n  ⠋ Initializing...`);
    run_ticks(400);
    expect(pane("p3").state).toBe("working");
    show("p3", `  > hello\n✦ Hello.\n${box}\n  ? for shortcuts`);
    run_ticks(4000);
    expect(transitions).toEqual(["p3 idle→working", "p3 working→done"]);
  });

  it("a prompt answered while the start-up still shows its work is done once answered", () => {
    const box = "────────────\n>   Type your message or @path/to/file\n────────────";
    show("p3", `${box}\n  ⠋ Initializing...`);
    run_ticks(2000);
    type_in("p3");
    show("p3", `  > hello\n${box}\n  ⠙ Initializing...`);
    run_ticks(400);
    expect(pane("p3").state).toBe("working");
    show("p3", `  > hello\n✦ Hello.\n${box}\n  ⠹ Initializing...`);
    run_ticks(4000);
    expect(transitions).toEqual(["p3 idle→working", "p3 working→done"]);
    // A frame read half drawn, without it, forgets nothing.
    show("p3", `  > hello\n✦ Hello.\n${box}`);
    run_ticks(400);
    show("p3", `  > hello\n✦ Hello.\n${box}\n  ⠼ Initializing...`);
    run_ticks(400);
    expect(pane("p3").state).toBe("done");
    // Once gone from a settled screen, the same sign is work.
    show("p3", `  > hello\n✦ Hello.\n${box}`);
    run_ticks(3200);
    show("p3", `  > hello\n✦ Hello.\n${box}\n  ⠸ Initializing...`);
    run_ticks(400);
    expect(pane("p3").state).toBe("working");
  });

  // An agent started with its task on its command line gets no prompt: a
  // question answered once it was ready, or an answer it then works on, is
  // still the user's task.
  const ASK = "Do you want to proceed?\n❯ 1. Yes\n  2. No";
  const WORK = "✻ Fixing the tests… (esc to interrupt)";
  it.each([
    ["a question answered once the agent was ready", [READY, ASK], [`⏺ Ran the tests: all pass.\n${READY}`]],
    ["an answer the agent then works on", [WORK, ASK], [WORK, `⏺ Fixed.\n${READY}`]],
  ])("%s ends done", (_what, before, after) => {
    for (const shot of before) {
      show("p3", shot);
      run_ticks(2000);
    }
    press_keys("p3");
    for (const shot of after) {
      show("p3", shot);
      run_ticks(2000);
    }
    run_ticks(2000);
    expect(pane("p3").state).toBe("done");
  });

  it("a prompt answered too quickly to show work is work done, and makes the pane used", () => {
    type_in("p3");
    show("p3", "> what is 2+2\n⏺ 4\n> ");
    run_ticks(4000);
    expect(pane("p3")).toMatchObject({ state: "done", used: true });
    expect(transitions).toEqual(["p3 idle→working", "p3 working→done"]);
    expect(pane("p1").used).toBeFalsy();
  });

  it("a prompt typed into the shell before a detected agent started does not make it used", () => {
    type_in("p2");
    vi.advanceTimersByTime(50);
    meta("p2", "agent", "claude");
    show("p2", READY);
    run_ticks(2000);
    expect(pane("p2").used).toBeFalsy();
  });
});

describe("a restart, a clear and an exit to the shell", () => {
  const LIMIT = "■ You've hit your usage limit. Try again in 2 hours 5 minutes.";

  it("a restart forgets the old agent's reports, limit, title and activity; the new one is read like a new pane's", () => {
    meta("p1", "agentState", "waiting");
    meta("p1", "title", "⠐ Fixing the build");
    meta("p1", "progress", "1", "40");
    type_in("p1");
    show("p1", LIMIT);
    run_ticks(1200);
    expect(pane("p1")).toMatchObject({ state: "needs_you", activity: "Usage limit · resets 12:05" });
    screen_wiped("p1", true);
    expect(pane("p1")).toMatchObject({ activity: "", title: "", titleSpinning: false, progress: undefined });
    show("p1", "› Ask Codex to do anything");
    run_ticks(2400);
    expect(pane("p1").state).not.toBe("needs_you");
    type_in("p1");
    show("p1", "• Running the tests (3s • esc to interrupt)");
    run_ticks(1200);
    expect(pane("p1")).toMatchObject({ state: "working", activity: "Running the tests" });
    vi.advanceTimersByTime(3 * 3_600_000);
    expect(typed).toEqual([]);
  });

  it("a shell pane restarts as its shell, without the agent detected in it", () => {
    meta("p2", "agent", "qwen");
    screen_wiped("p2", true);
    expect(pane("p2")).toMatchObject({ agentId: undefined, state: "none" });
  });

  it("a clear forgets the usage limit and the activity of the wiped screen", () => {
    type_in("p1");
    show("p1", LIMIT);
    run_ticks(1200);
    screen_wiped("p1", false);
    show("p1", "");
    run_ticks(1200);
    expect(pane("p1").activity).toBe("");
    vi.advanceTimersByTime(3 * 3_600_000);
    expect(typed).toEqual([]);
  });

  it("an exit to the shell forgets the agent's report and activity", () => {
    meta("p3", "agentState", "working");
    show("p3", "✻ Refactoring… (esc to interrupt)");
    run_ticks(1200);
    expect(pane("p3").activity).toBe("Refactoring…");
    meta("p3", "prompt", "A");
    expect(pane("p3")).toMatchObject({ state: "none", activity: "" });
    show("p3", "$ ");
    run_ticks(1200);
    expect(pane("p3").state).toBe("none");
  });
});

describe("start-up and the first prompt", () => {
  const BOX = "────────────\n> \n────────────";
  it("what shows before the user's first prompt is no activity, but a question is", () => {
    show("p3", `ripgrep not found. Offline mode enabled.\n${BOX}`);
    run_ticks(1200);
    expect(pane("p3").activity ?? "").toBe("");
    show("p3", "Do you trust the files in this folder?\n> 1. Yes\n  2. No");
    run_ticks(1200);
    expect(pane("p3")).toMatchObject({ state: "needs_you", activity: "Do you trust the files in this folder?" });
  });

  it("a question at start answered: what the agent says then is its activity", () => {
    show("p3", "Do you want to proceed?\n❯ 1. Yes\n  2. No");
    run_ticks(1200);
    press_keys("p3");
    show("p3", "⏺ Ran the tests: all pass.\n\n> ");
    run_ticks(1200);
    expect(pane("p3").activity).toBe("Ran the tests: all pass.");
  });

  it("rows shown at start are never the activity once the conversation starts, however its prompt is drawn", () => {
    show("p3", `Config: Scripted\nWhat would you like me to help with?\n${BOX}`);
    run_ticks(1200);
    type_in("p3");
    show("p3", `Config: Scripted\n● fix it\n● Fixed the parser.\nWhat would you like me to help with?\n${BOX}`);
    run_ticks(1200);
    expect(pane("p3").activity).toBe("Fixed the parser.");
  });
});

describe("a dialog answered", () => {
  const DIALOG = "Do you want to run this command?\n❯ 1. Yes\n  2. No";
  it("is not held: the work goes on where it shows, its question gone from the activity while the screen says nothing new", () => {
    type_in("p3");
    show("p3", DIALOG);
    run_ticks(1200);
    expect(pane("p3")).toMatchObject({ state: "needs_you", activity: "Do you want to run this command?" });
    press_keys("p3");
    show("p3", "  ⠋ Running…");
    run_ticks(400);
    expect(pane("p3")).toMatchObject({ state: "working", activity: "Running…" });
    show("p3", "  ⠙");
    run_ticks(1200);
    expect(pane("p3")).toMatchObject({ state: "working", activity: "Running…" });
  });

  it("ends the task when nothing follows", () => {
    type_in("p3");
    show("p3", DIALOG);
    run_ticks(1200);
    press_keys("p3");
    show("p3", "⏺ Ran the tests: all pass.");
    run_ticks(400);
    expect(pane("p3").state).toBe("done");
    run_ticks(800);
    expect(pane("p3").activity).toBe("Ran the tests: all pass.");
  });

  it("after a question, a screen that says nothing is no activity", () => {
    type_in("p3");
    show("p3", DIALOG);
    run_ticks(1200);
    press_keys("p3");
    show("p3", "  (esc to interrupt)");
    run_ticks(400);
    expect(pane("p3")).toMatchObject({ state: "working", activity: "" });
  });
});

describe("a spinner of the agent's own", () => {
  // Copilot CLI's "◎ Working" under its input box, its mark turning ◎ ◉.
  it("a mark turning in front of words that stay is work; once it stops, the work is done", () => {
    const screen = (mark: string) => `❯ SLOW think first\n──────\n❯ \n──────\n ${mark} Working esc esc edit prompt`;
    type_in("p3");
    for (let i = 0; i < 12; i++) {
      show("p3", screen(i % 2 ? "◉" : "◎"));
      run_ticks(400);
    }
    expect(pane("p3").state).toBe("working");
    show("p3", "❯ SLOW think first\n● Done.\n──────\n❯ \n──────");
    run_ticks(4000);
    expect(pane("p3").state).toBe("done");
  });
});

describe("activity", () => {
  it("is read when work starts, then every third tick from a changed screen", () => {
    type_in("p3");
    show("p3", "⏺ Read 2 files\n✻ Tidying the imports… (4s · esc to interrupt)");
    run_ticks(400);
    expect(pane("p3")).toMatchObject({ state: "working", activity: "Tidying the imports…" });
    show("p3", "⏺ Read 2 files\n⏺ Edited app.ts\n✻ Sorting the imports… (5s · esc to interrupt)");
    run_ticks(400);
    expect(pane("p3").activity).toBe("Tidying the imports…");
    run_ticks(400);
    expect(pane("p3").activity).toBe("Sorting the imports…");
  });

  // A spinner whose words change while nothing else on the screen does
  // tells jokes: from then on its words are never the activity.
  it("a spinner's words that change while nothing else does are not the activity", () => {
    type_in("p3");
    show("p3", "⏺ Read 2 files\n⠋ Pondering the orb... (3s · esc to cancel)");
    run_ticks(1200);
    expect(pane("p3").activity).toBe("Pondering the orb...");
    show("p3", "⏺ Read 2 files\n⠙ Brewing fresh bytes... (18s · esc to cancel)");
    run_ticks(1200);
    expect(pane("p3").activity).toBe("Read 2 files");
    show("p3", "⏺ Read 2 files\n⏺ Edited app.ts\n⠹ Summoning the code gremlins... (21s · esc to cancel)");
    run_ticks(1200);
    expect(pane("p3").activity).toBe("Edited app.ts");
  });

  // Qwen Code in a narrow pane: its phrase, which turns over every few
  // seconds, wraps apart from its "(5s · esc to cancel)", with no count of
  // tokens coming down.
  it("while the answer comes in under a spinner, its newest line is the activity, also when the spinner's phrase turns over", () => {
    const screen = (parts: number, phrase: string) =>
      ["> SLOW please work a while", "", ...Array.from({ length: parts }, (_, n) => `${n ? " " : "✦"} A slow answer, part ${n + 1}.`), "", `⠋ ${phrase}`, `(${parts}s · esc to cancel)`, "──────", ">   Type your message", "──────"].join("\n");
    type_in("p3");
    show("p3", screen(0, "Rickrolling my boss..."));
    run_ticks(1200);
    expect(pane("p3")).toMatchObject({ state: "working", activity: "SLOW please work a while" });
    show("p3", screen(1, "Rickrolling my boss..."));
    run_ticks(1200);
    expect(pane("p3").activity).toBe("A slow answer, part 1.");
    show("p3", screen(2, "Just a moment, I'm aligning the pixels..."));
    run_ticks(1200);
    expect(pane("p3").activity).toBe("A slow answer, part 2.");
    show("p3", screen(2, "Just a moment, I'm aligning the pixels..."));
    run_ticks(1200);
    expect(pane("p3").activity).toBe("A slow answer, part 2.");
    // A frame read half drawn, the spinner not yet on it.
    show("p3", screen(3, "Just a moment, I'm aligning the pixels...").split("\n").slice(0, 6).join("\n"));
    run_ticks(1200);
    show("p3", screen(3, "Just a moment, I'm aligning the pixels..."));
    run_ticks(1200);
    expect(pane("p3")).toMatchObject({ state: "working", activity: "A slow answer, part 3." });
  });

  // Gemini CLI in a narrow pane repaints its whole screen while it works: a
  // screen read halfway through shows its prompt, echoed in a box like its
  // input box, with nothing under it yet.
  it("a screen is read once it settles, never halfway through a repaint", () => {
    const real = (name: string) => readFileSync(new URL(`./fixtures/real/${name}.txt`, import.meta.url), "utf8").replace(/\n$/, "");
    type_in("p3");
    show("p3", real("gemini_repaint_drawn"));
    run_ticks(1200);
    expect(pane("p3")).toMatchObject({ state: "working", activity: "A slow answer streams, part 10 [gemini]." });
    const seen = new Set<string>();
    for (let i = 0; i < 6; i++) {
      show("p3", real("gemini_repaint_half_drawn"));
      status_tick();
      seen.add(pane("p3").activity ?? "");
      vi.advanceTimersByTime(20);
      show("p3", real("gemini_repaint_drawn"));
      run_ticks(400);
      seen.add(pane("p3").activity ?? "");
    }
    expect([...seen]).toEqual(["A slow answer streams, part 10 [gemini]."]);
  });

  it("a screen whose output never pauses is read all the same after a while", () => {
    type_in("p3");
    let read = -1;
    for (let ms = 0; ms < 3000 && read < 0; ms += 20) {
      show("p3", `⏺ Compiled ${ms} files\n✻ Building… (esc to interrupt)`);
      if (ms % TICK_MS === 0) status_tick();
      if (pane("p3").activity) read = ms;
      vi.advanceTimersByTime(20);
    }
    expect(read).toBeGreaterThan(0);
    expect(read).toBeLessThanOrEqual(2400);
  });

  // OpenCode in a narrow pane cuts its spinner's row before its hint.
  it("a wait counting down is work, without any other sign; a wait left standing is not", () => {
    type_in("p3");
    const box = "┃\n┃  Build · Scripted Model Scripted\n╹▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀";
    for (let left = 50; left > 40; left--) {
      show("p3", `┃  LIMIT now\n${box}\n   ⬝⬝⬝⬝⬝⬝⬝⬝ Rate limit reached [retrying in 19m ${left}s attempt #1`);
      run_ticks(1000);
      expect(pane("p3")).toMatchObject({ state: "working" });
    }
    expect(pane("p3").activity).toBe("Rate limit · retrying in 19m 41s");
    run_ticks(4000);
    expect(pane("p3").state).toBe("done");
  });

  it("a screen read half redrawn while the agent works keeps the activity; once it settles, nothing is nothing", () => {
    type_in("p3");
    const box = "────────────\n❯ \n────────────";
    show("p3", `> fix the tests\n⏺ Reading the parser\n✻ Fixing… (esc to interrupt)\n${box}`);
    run_ticks(1200);
    expect(pane("p3").activity).toBe("Reading the parser");
    show("p3", `\n\n\n${box}`);
    run_ticks(1200);
    expect(pane("p3")).toMatchObject({ state: "working", activity: "Reading the parser" });
    show("p3", box);
    run_ticks(4000);
    expect(pane("p3")).toMatchObject({ state: "done", activity: "" });
  });

  it("while the agent waits out a rate limit, the wait is the activity", () => {
    type_in("p3");
    show("p3", "> fix the tests\n✻ 429 Rate limited · retrying in 9s · attempt 6/10\n────────\n❯ \n────────\n  esc to interrupt");
    run_ticks(1200);
    expect(pane("p3")).toMatchObject({ state: "working", activity: "Rate limit · retrying in 9s" });
    show("p3", "> fix the tests\n⏺ Fixed.\n────────\n❯ \n────────\n  ? for shortcuts");
    run_ticks(4000);
    expect(pane("p3")).toMatchObject({ state: "done", activity: "Fixed." });
  });
});

// Claude Code drops its working sign ("esc to interrupt" in its footer) once
// the user types into its input box while it works: the answer still
// streaming in above the box is the work.
describe("typing while the agent works", () => {
  const BOX = (typed: string, footer: string) => `────────\n❯ ${typed}\n────────\n  ${footer}`;
  const stream = (parts: number) => Array.from({ length: parts }, (_, i) => `  part ${i + 1}.`).join("\n");

  it("keeps the work until the answer stops, then done", () => {
    type_in("p3");
    show("p3", `❯ SLOW\n● ${stream(2)}\n${BOX("", "⏸ manual mode on · esc to interrupt")}`);
    run_ticks(400);
    expect(pane("p3").state).toBe("working");
    for (let n = 3; n <= 20; n++) {
      press_keys("p3");
      show("p3", `❯ SLOW\n● ${stream(n)}\n${BOX("unsent words", "⏸ manual mode on")}`);
      run_ticks(500);
      expect(pane("p3").state).toBe("working");
    }
    run_ticks(4000);
    expect(pane("p3").state).toBe("done");
    expect(transitions).toEqual(["p3 idle→working", "p3 working→done"]);
  });

  it("without typing, the sign's end is the work's end", () => {
    type_in("p3");
    show("p3", `❯ SLOW\n● ${stream(2)}\n${BOX("", "⏸ manual mode on · esc to interrupt")}`);
    run_ticks(400);
    show("p3", `❯ SLOW\n● ${stream(3)}\n${BOX("", "⏸ manual mode on")}`);
    run_ticks(2000);
    expect(pane("p3").state).toBe("done");
  });
});

describe("usage limit", () => {
  const LIMIT = "■ You've hit your usage limit. Try again in 2 hours 5 minutes.";

  it("continues a Codex pane a minute after the reset", () => {
    type_in("p1");
    show("p1", LIMIT);
    run_ticks(1200);
    expect(pane("p1").activity).toBe("Usage limit · resets 12:05");
    expect(toasts).toEqual(["Codex hit its usage limit — Corvane will continue it at 12:05. Turn this off in Settings → Agents."]);
    // Seen as the prompt's work began, at 10:00:00.4, so typed at 12:06:00.4.
    vi.advanceTimersByTime(2 * 3_600_000 + 6 * 60_000 - 800 - 1);
    expect(typed).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(new Date().toISOString()).toBe("2026-03-10T12:06:00.400Z");
    expect(typed).toEqual(["p1:continue\r"]);
    expect(toasts[1]).toBe("Continued Codex — Its usage limit has reset.");
    // Continued: the old message still on screen is no new limit.
    type_in("p1");
    show("p1", `${LIMIT}\n› continue\n• Working (1s • esc to interrupt)`);
    run_ticks(1200);
    show("p1", `${LIMIT}\n› continue\n• All of it done now.`);
    run_ticks(2400);
    expect(pane("p1").activity).toBe("All of it done now.");
    expect(toasts).toHaveLength(2);
  });

  it.each([
    ["the user typed meanwhile", () => (screens.p1.inputAt = Date.now() + 1)],
    ["the agent is at work again", () => (show("p1", "• Working (3s • esc to interrupt)"), run_ticks(400))],
    ["the setting is off", () => setState({ settings: { ...getState().settings, resumeAfterLimit: false } })],
  ])("does nothing when %s", (_name, change) => {
    type_in("p1");
    show("p1", LIMIT);
    run_ticks(1200);
    change();
    vi.advanceTimersByTime(3 * 3_600_000);
    expect(typed).toEqual([]);
  });

  // What Codex prints around a refused turn: its state report "working",
  // its spinner in the title, then the limit and the report "error".
  it("a Codex pane refused for its limit waits it out: never done or idle, the reset as its activity", () => {
    const real = readFileSync(new URL("./fixtures/real/codex_usage_limit.txt", import.meta.url), "utf8");
    type_in("p1");
    meta("p1", "agentState", "working", "codex");
    meta("p1", "title", "⠇ LIMIT check the quota | proj");
    show("p1", "• Working (0s • esc to interrupt)");
    run_ticks(1200);
    expect(pane("p1").state).toBe("working");
    meta("p1", "title", "LIMIT check the quota | proj");
    meta("p1", "agentState", "error", "codex");
    show("p1", real.replace(/\n$/, ""));
    run_ticks(1200);
    expect(pane("p1")).toMatchObject({ state: "working", activity: "Usage limit · resets 19:52" });
    run_ticks(60_000);
    expect(pane("p1")).toMatchObject({ state: "working", activity: "Usage limit · resets 19:52" });
    expect(transitions.filter((t) => t.startsWith("p1"))).toEqual(["p1 idle→working seen"]);
    // The user takes the pane over: nothing waits any more.
    press_keys("p1");
    run_ticks(4000);
    expect(pane("p1")).toMatchObject({ state: "idle", activity: "Usage limit · resets 19:52" });
    expect(transitions.filter((t) => t.startsWith("p1"))).toEqual(["p1 idle→working seen", "p1 working→done seen", "p1 done→idle seen"]);
    // Its report cleared when it quits: the screen rules again.
    meta("p1", "agentState", "clear", "codex");
    show("p1", "• Working (1s • esc to interrupt)");
    run_ticks(1200);
    expect(pane("p1").state).toBe("working");
  });

  // A restored pane resumes its conversation, and the agent draws it again:
  // the refusal it ended with is history, no wait. What the user asks next
  // is answered on screen, and that answer is the activity; a new refusal
  // is a wait again.
  it("a pane restored after a usage limit starts afresh: the old refusal on screen is no wait", () => {
    const real = readFileSync(new URL("./fixtures/real/codex_usage_limit.txt", import.meta.url), "utf8").replace(/\n$/, "");
    show("p1", real);
    run_ticks(2000);
    expect(pane("p1").state).toBe("idle");
    expect(pane("p1").activity).not.toMatch(/^Usage limit/);
    // A click, a key that sends nothing: still nothing to settle.
    press_keys("p1");
    run_ticks(2000);
    expect(transitions.filter((t) => t.startsWith("p1"))).toEqual([]);
    // Asked again, answered at once: the answer, not the old limit.
    // The conversation, then (under the limit's notice) the input box and its footer.
    const lines = real.split("\n");
    const history = lines.slice(0, -6).join("\n");
    const box = lines.slice(-5).join("\n");
    type_in("p1");
    show("p1", `${history}\n\n› hello again\n\n• Scripted answer: all clear [again].\n\n  Worked for <1s • 19:40\n${box}`);
    run_ticks(2000);
    expect(pane("p1")).toMatchObject({ state: "done", activity: "Scripted answer: all clear [again]." });
    // Refused again, in the same words: a wait again, until the reset.
    const refusal = lines.slice(-8, -6).join("\n");
    type_in("p1");
    show("p1", `${history}\n\n› hello again\n\n• Scripted answer: all clear [again].\n\n› LIMIT once more\n\n${refusal}\n${box}`);
    run_ticks(2000);
    expect(pane("p1")).toMatchObject({ state: "working", activity: "Usage limit · resets 19:52" });
    expect(toasts).toEqual(["Codex hit its usage limit — Corvane will continue it at 19:52. Turn this off in Settings → Agents."]);
    vi.advanceTimersByTime(10 * 3_600_000);
    expect(typed).toEqual(["p1:continue\r"]);
  });

  it("a prompt after a limit ends it: the answer is the activity, the old message no limit again", () => {
    type_in("p1");
    show("p1", `› check the quota\n${LIMIT}\n────\n› \n────`);
    run_ticks(1200);
    expect(pane("p1").activity).toBe("Usage limit · resets 12:05");
    type_in("p1");
    show("p1", `› check the quota\n${LIMIT}\n› go on\n• Done, all of it.\n────\n› \n────`);
    run_ticks(2000);
    expect(pane("p1").activity).toBe("Done, all of it.");
    vi.advanceTimersByTime(3 * 3_600_000);
    expect(typed).toEqual([]);
    expect(toasts).toHaveLength(1);
  });

  it("a refusal higher up a tall pane than the last rows is the limit all the same", () => {
    type_in("p1");
    show("p1", ["› check the quota", "■ You've hit your usage", "limit. Try again in 2 hours 5 minutes.", "⚠ 5h limit: only <1% left", "────", "› Ask Codex to do anything", "────", "  GPT-6-Sol medium · ~/proj", ...Array(10).fill("")].join("\n"));
    run_ticks(1200);
    expect(pane("p1")).toMatchObject({ state: "working", activity: "Usage limit · resets 12:05" });
  });

  it("keeps the limit known after its message scrolls out of the rows read", () => {
    type_in("p1");
    show("p1", LIMIT);
    run_ticks(1200);
    show("p1", [LIMIT, ...Array.from({ length: 14 }, (_, i) => `› line ${i}`)].join("\n"));
    run_ticks(1200);
    expect(pane("p1").activity).toBe("Usage limit · resets 12:05");
    vi.advanceTimersByTime(2 * 3_600_000 + 6 * 60_000);
    expect(typed).toEqual(["p1:continue\r"]);
    expect(toasts).toHaveLength(2);
  });

  it("never continues Claude Code, and a closed pane's timer ends", () => {
    type_in("p3");
    type_in("p1");
    show("p3", LIMIT);
    show("p1", "Usage limit reached. Resets at 11:00");
    run_ticks(1200);
    expect(pane("p3").activity).toBe("Usage limit · resets 12:05");
    forget_pane_status("p1");
    vi.advanceTimersByTime(3 * 3_600_000);
    expect(typed).toEqual([]);
  });

  it("schedules nothing beyond 24 hours but still shows the limit", () => {
    type_in("p1");
    show("p1", "You've hit your usage limit, try again in 23 hours 59 minutes 30 m");
    run_ticks(1200);
    expect(pane("p1").activity).toBe("Usage limit · resets tomorrow 10:29");
    expect(toasts).toEqual([]);
  });
});

describe("edit collisions", () => {
  it("two agents in one folder editing one file warn once", () => {
    update_pane("p3", { cwd: "/repo" });
    show("p1", "• Edited src/app.ts (+2 -0)");
    show("p3", "⏺ Update(src/app.ts)");
    run_ticks(1200);
    show("p1", "• Edited src/app.ts (+4 -0)\n");
    run_ticks(1200);
    expect(toasts).toEqual([
      "Codex and Claude Code are both editing src/app.ts — One may overwrite the other. Start one in its own worktree (New session → in a git worktree) to keep them apart.",
    ]);
  });
});
