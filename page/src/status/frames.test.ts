// Every frame real agent programs drew in five scenes, a few milliseconds
// apart, with the user's keys between them (fixtures/frames, see its
// README), replayed through the status engine with a scan after each frame:
// what shows for a moment only (start-up tips and notices, a menu of
// completions while a command is typed, a statistics panel at quit, a
// dialog just answered) is never the activity, and the states follow the
// work (no needs you but at a dialog, no done before the answer ends).
import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fake_terminals, type FakeTerminals } from "../test/fake_screens";
import { leaf, load_layout } from "../test/layout_fixture";
import { reset_status_engine } from "./engine";
import { parse_scene, replay, type Moment } from "../test/status_replay";

const SCENES = ["start", "quick", "approve", "slow", "quit"] as const;
type Scene = (typeof SCENES)[number];

// What each program's dialog asks, and texts of its own that say what it
// does while it works or quits (its tool's progress, its farewell).
const PROGRAMS: Record<string, { question: string; own?: string[] }> = {
  claude: {
    question: "Do you want to proceed?",
    own: ["Make auto mode your default permission mode?", "Waiting for permission…"],
  },
  codex: { question: "Would you like to run the following command?", own: ["Disconnected. No turn is running."] },
  gemini: { question: "Allow execution of [Shell]?" },
  qwen: { question: "Allow execution of: 'touch'?" },
  opencode: {
    question: "Permission required · Shell command · $ touch proof_opencode.txt",
    own: ["~ Writing command…", "(no output)", "Session Scripted side answer."],
  },
  pi: { question: "", own: ["(no output)"] },
  // Nanocoder reads keys typed 25 ms apart out of order: the prompt it
  // echoes and answers is its reading of them.
  nanocoder: {
    question: 'Do you want to execute tool "execute_bash"?',
    own: ["Ran 1 command", "helo, a quick onel", "Scripted answer: all clear [onel]."],
  },
  continue: { question: "Would you like to continue?", own: ["No output"] },
  copilot: { question: "Do you want to run this command?" },
};

// The conversation's own texts: the prompts, the answers, the shell command
// the agent runs. A text being revealed a few letters at a time (Copilot
// CLI) shows a start of one.
function conversation(program: string): (text: string) => boolean {
  const texts = [
    "hello, a quick one",
    `please TOUCH proof_${program}.txt now`,
    "SLOW please work a while",
    "Scripted answer: all clear [one].",
    "Scripted answer: all clear one.",
    "Done.",
    PROGRAMS[program].question,
    ...(PROGRAMS[program].own ?? []),
  ].filter(Boolean);
  const slow = /^A slow answer streams, part (\d+)/;
  const slow_row = (text: string) => {
    const n = slow.exec(text)?.[1];
    return n !== undefined && [`A slow answer streams, part ${n} [while].`, `A slow answer streams, part ${n} while.`].some((t) => t.startsWith(text));
  };
  const command = new RegExp(`^(?:\\$ |Running |Ran |Shell |Bash\\()?touch proof_${program}\\.txt(?:\\)| \\(Create the file\\))?$`);
  return (text) =>
    text === "" ||
    texts.includes(text) ||
    slow_row(text) ||
    command.test(text) ||
    (text.length >= 5 && (texts.some((t) => t.startsWith(text)) || "A slow answer streams, part 12 [while].".startsWith(text)));
}

const read = (name: string) => readFileSync(new URL(`./fixtures/frames/${name}.txt`, import.meta.url), "utf8");

let fake: FakeTerminals;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-10T10:00:00Z"));
  reset_status_engine();
  fake = fake_terminals();
  // The agent's pane on a tab in the background: its done stays done.
  load_layout(
    [{ id: "s1", tabs: [{ id: "t1", root: leaf("p2") }, { id: "t2", root: leaf("p1") }] }],
    { p1: { agentId: "agent", launchedAgent: true, state: "idle", ptyId: 1, cwd: "/tmp/rig79/proj" }, p2: {} },
    { home: "/tmp/rig79/home" },
  );
});

afterEach(() => {
  reset_status_engine();
  vi.useRealTimers();
});

// Each program's run in a pane of 120×36, and runs of some in a pane of
// 62×30 (a window split in four), where their rows wrap: a run's name and
// its program.
const RUNS: [string, string][] = [...Object.keys(PROGRAMS).map((p): [string, string] => [p, p]), ["gemini_62x30", "gemini"], ["qwen_62x30", "qwen"]];

// The scenes of one run replayed one after another, as they ran.
function replay_all(run: string): Record<Scene, Moment[]> {
  const out = {} as Record<Scene, Moment[]>;
  for (const scene of SCENES) out[scene] = replay(fake, "p1", parse_scene(read(`${run}_${scene}`)));
  return out;
}

// Back at the shell's prompt: the agent has ended (the shell's prompt mark,
// which these frames do not hold, ends it in Corvane).
const at_shell = (m: Moment) => m.rows.filter((r) => r.trim()).at(-1)?.trim() === "$";

describe("the frames of real agents, replayed", () => {
  it.each(RUNS)("%s: no chrome at any moment, the states as the work goes", (run, program) => {
    const moments = replay_all(run);
    const allowed = conversation(program);
    const wrong: string[] = [];
    for (const scene of SCENES)
      for (const m of moments[scene]) {
        if (scene === "quit" && at_shell(m)) break;
        if (!allowed(m.activity)) wrong.push(`${scene} @${m.at}: ${m.state} ${JSON.stringify(m.activity)}`);
        if (m.state === "needs_you" && scene !== "approve" && scene !== "start") wrong.push(`${scene} @${m.at}: needs you`);
      }
    expect(wrong).toEqual([]);
    // A dialog is needs you with its question.
    if (PROGRAMS[program].question)
      expect(moments.approve.some((m) => m.state === "needs_you" && m.activity === PROGRAMS[program].question)).toBe(true);
    // Each task ends done, and none before its answer's last row.
    for (const scene of ["quick", "approve", "slow"] as const) expect(moments[scene].at(-1)?.state).toBe("done");
    const slow = moments.slow;
    const sent = slow.findIndex((m) => m.rows.some((r) => r.includes("SLOW please work a while")) && m.state === "working");
    const end = slow.findIndex((m) => m.rows.some((r) => r.includes("A slow answer streams, part 12 ")));
    expect(slow.slice(sent, end).map((m) => m.state).filter((s) => s !== "working")).toEqual([]);
  });
});
