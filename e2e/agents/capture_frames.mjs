// Records every screen a real agent program draws in a scene, with the
// user's keys between them, as text for the status engine's replay test
// (page/src/status/fixtures/frames): what shows for a moment only (start-up
// notices and tips, a menu of completions while a command is typed, a
// statistics panel at quit) is read there as the engine reads it.
//
//   node e2e/agents/capture_frames.mjs <folder> <frames folder> [agent...] [--scenes=start,quick,...] [--size=62x30]
//
// Each program runs in a tmux pane of 120×36 (./tmux_rig.mjs; --size for a
// narrower one, as a window split in four gives), looked at
// every few milliseconds. Scenes: "start" (the program started from the
// shell, until its input box settles), "quick" (a prompt answered at once),
// "approve" (a shell command asked about and approved), "slow" (a slow
// answer streamed), "quit" (its quit command typed a key at a time, left
// unsent a moment, then sent). A file holds one scene:
//
//   @@ <ms> run <command>     the program started from the shell
//   @@ <ms> type <key>        a key typed (not Enter)
//   @@ <ms> enter             Enter pressed
//   @@ <ms> screen <t> <b>    the screen now: the first <t> and the last <b>
//                             rows of the screen before, the rows that
//                             follow between them
//   @@ <ms> end               the scene over, the screen still since
//
// Frames that differ from the last one kept only in spinner marks and
// digits are kept at most every 250 ms.
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { QUICK_ANSWER, SLOW_PARTS, SLOW_WORDS } from "../model_server.mjs";
import { commandOf, ready, shellPrompt, shows, sleep, startTmuxRig } from "./tmux_rig.mjs";

const args = process.argv.slice(2);
const scenesArg = args.find((a) => a.startsWith("--scenes="));
const sizeArg = /^--size=(\d+)x(\d+)$/.exec(args.find((a) => a.startsWith("--size=")) ?? "");
const [folderArg, outArg, ...only] = args.filter((a) => !a.startsWith("--"));
if (!folderArg || !outArg) {
  console.error("usage: capture_frames.mjs <folder> <frames folder> [agent...] [--scenes=start,quick,approve,slow,quit] [--size=<cols>x<rows>]");
  process.exit(2);
}
const out = resolve(outArg);
const SCENES = scenesArg ? scenesArg.slice("--scenes=".length).split(",") : ["start", "quick", "approve", "slow", "quit"];
const LOOK_MS = 15;
const SPIN_MS = 250;

// Spinner marks and digits: a frame that changes only these says nothing new.
const gist = (rows) => rows.join("\n").replace(/[\u2800-\u28FF✻✽✶✳✢·*◐◓◑◒◎◉○●⣿]/gu, "•").replace(/\d/g, "0");
const trimmed = (rows) => {
  const r = rows.map((row) => row.replace(/\s+$/, ""));
  while (r.length && r[r.length - 1] === "") r.pop();
  return r;
};

// A scene's record: events and frames on one clock from its start.
function recorder(s) {
  const t0 = Date.now();
  const lines = [];
  let last = "";
  let lastRows = "";
  let keptAt = 0;
  let shown = [];
  const at = () => Date.now() - t0;
  const look = () => {
    const rows = trimmed(s.screen());
    const key = gist(rows);
    const text = rows.join("\n");
    // A spinner's turn is kept a few times a second: it shows the work.
    if (text === lastRows || (key === last && at() - keptAt < SPIN_MS)) return rows;
    [last, lastRows, keptAt] = [key, text, at()];
    // Only the rows that changed: the rows kept from the frame before at the
    // top and at the bottom are counted.
    let top = 0;
    while (top < rows.length && top < shown.length && rows[top] === shown[top]) top++;
    let bottom = 0;
    while (bottom < rows.length - top && bottom < shown.length - top && rows.at(-1 - bottom) === shown.at(-1 - bottom)) bottom++;
    lines.push(`@@ ${at()} screen ${top} ${bottom}`, ...rows.slice(top, rows.length - bottom));
    shown = rows;
    return rows;
  };
  return {
    look,
    event: (text) => lines.push(`@@ ${at()} ${text}`),
    // Looks until `test` holds on a screen unchanged for `stillMs` (its
    // spinner aside).
    async until(test, what, stillMs = 0, ms = 60000) {
      let still = "";
      let since = Date.now();
      for (const end = Date.now() + ms; Date.now() < end; await sleep(LOOK_MS)) {
        const rows = look();
        // Still but for its spinner and counters.
        const now = gist(rows);
        if (now !== still) [still, since] = [now, Date.now()];
        if (test(rows) && Date.now() - since >= stillMs) return rows;
      }
      throw new Error(`${s.name}: ${what} never showed; the screen:\n${lastRows}`);
    },
    // Looks for `ms`.
    async watch(ms) {
      for (const end = Date.now() + ms; Date.now() < end; await sleep(LOOK_MS)) look();
    },
    text: () => `${lines.join("\n")}\n`,
  };
}

// Keys typed one at a time, as a user types, the screen looked at between.
async function typeKeys(s, rec, text, delayMs = 70) {
  for (const ch of text) {
    rec.event(`type ${ch}`);
    s.typeText(ch);
    await rec.watch(delayMs);
  }
}

// Enter a moment after the last key, as a user sends (Continue CLI takes
// an Enter right behind fast keys for a pasted line break).
async function enter(s, rec) {
  await rec.watch(300);
  rec.event("enter");
  s.key("Enter");
}

const SCENE = {
  async start(s, p, rec, name) {
    rec.event(`run ${commandOf(name)}`);
    s.typeText(commandOf(name));
    s.key("Enter");
    const rows = await rec.until((rows) => p.ready(rows) || !!p.notice?.shows(rows), "the input box", 2500);
    if (p.notice?.shows(rows)) {
      rec.event(`type ${p.notice.key}`);
      s.key(p.notice.key);
      await rec.until(p.ready, "the input box after the notice", 2500);
    }
  },
  async quick(s, p, rec) {
    await typeKeys(s, rec, "hello, a quick one", 25);
    await enter(s, rec);
    await rec.until((rows) => shows(rows, QUICK_ANSWER), "the quick answer", 2000);
  },
  async approve(s, p, rec, name) {
    await typeKeys(s, rec, `please TOUCH proof_${name}.txt now`, 25);
    await enter(s, rec);
    if (p.dialog) {
      await rec.until((rows) => shows(rows, p.dialog), "the tool's dialog", 1000);
      rec.event(p.answer ? `type ${p.answer}` : "enter");
      s.key(p.answer ?? "Enter");
    }
    await rec.until((rows) => shows(rows, "Done.") && !(p.dialog && shows(rows, p.dialog)), "the answer after the tool", 2000);
  },
  async slow(s, p, rec) {
    await typeKeys(s, rec, "SLOW please work a while", 25);
    await enter(s, rec);
    await rec.until((rows) => rows.some((r) => r.includes(`${SLOW_WORDS}, part ${SLOW_PARTS} `)), "the slow answer's end", 2500);
  },
  async quit(s, p, rec) {
    await typeKeys(s, rec, p.quit);
    await rec.watch(1500);
    await enter(s, rec);
    const gone = await rec.until(shellPrompt, "the shell", 0, 3000).then(() => true, () => false);
    // Enter again when the first only picked the command from its menu.
    if (!gone) await enter(s, rec);
    await rec.until(shellPrompt, "the shell after the quit", 1000);
  },
};

mkdirSync(out, { recursive: true });
const rig = await startTmuxRig(folderArg, sizeArg ? { cols: Number(sizeArg[1]), rows: Number(sizeArg[2]) } : undefined);
await rig.each(only, async (s, name, p) => {
  await s.until(shellPrompt, "the shell's prompt");
  // Each scene from a program ready for a prompt; "start" and "quit" start
  // and end it.
  let running = false;
  for (const scene of SCENES) {
    if (scene !== "start" && !running) {
      s.typeText(commandOf(name));
      s.key("Enter");
      await ready(s, p);
    }
    const rec = recorder(s);
    rec.look();
    await SCENE[scene](s, p, rec, name);
    rec.event("end");
    writeFileSync(join(out, `${name}_${scene}.txt`), rec.text());
    console.log(`  ${name}_${scene}`);
    running = scene !== "quit";
    if (scene === "quit") {
      s.typeText("clear");
      s.key("Enter");
      await s.until(shellPrompt, "the shell cleared");
    }
  }
});
