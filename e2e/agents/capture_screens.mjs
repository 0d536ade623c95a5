// Captures the screens of real agent programs in their states, as text, for
// the status rules' table test (page/src/status/fixtures/real): each program
// in a tmux pane of 120×36 under bash, answering the scripted model server
// from a home of its own (./tmux_rig.mjs), typed to as a user types.
//
//   node e2e/agents/capture_screens.mjs <folder> <fixtures folder> [agent...] [--signin]
//
// With --signin, only what each program asks first in a home with nothing
// set up (<agent>_signin).
// <folder> holds the home and the project ("home", "proj"); the paths show
// on the screens, so the fixtures name the folder they were taken in.
// Programs outside the rig (Cline, Kilo Code) are found in CAPTURE_BIN, a
// folder where they were installed from npm by hand for the capture.
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { QUICK_ANSWER, SLOW_PARTS, SLOW_WORDS } from "../model_server.mjs";
import { commandOf, quit, ready, shellPrompt, shows, sleep, startTmuxRig } from "./tmux_rig.mjs";

const [folderArg, outArg, ...only] = process.argv.slice(2);
if (!folderArg || !outArg) {
  console.error("usage: capture_screens.mjs <folder> <fixtures folder> [agent...]");
  process.exit(2);
}
const out = resolve(outArg);
const UNSENT = "unsent words here";

function keep(name, state, rows) {
  // 36 rows, as tmux shows them, trailing blanks cut.
  writeFileSync(join(out, `${name}_${state}.txt`), rows.map((r) => r.replace(/\s+$/, "")).join("\n") + "\n");
  console.log(`  ${name}_${state}`);
}

async function capture(rig, s, name, p) {
  const since = new Date().toISOString();
  const command = commandOf(name);
  await s.until(shellPrompt, "the shell's prompt");
  if (p.trust) {
    // In a folder it was not told to trust: its question, then left unanswered.
    s.typeText(`mkdir -p ../untrusted && cd ../untrusted && ${command}`);
    s.key("Enter");
    keep(name, "trust", await s.settled((rows) => shows(rows, p.trust), "the trust question"));
    s.key("C-c");
    await sleep(500);
    if (!shellPrompt(s.screen())) s.key("C-c");
    await s.until(shellPrompt, "the shell after the trust question");
    s.typeText(`clear; cd '${rig.project}'`);
    s.key("Enter");
    await s.until(shellPrompt, "the shell back in the project");
  }
  s.typeText(command);
  s.key("Enter");
  keep(name, "starting", await s.until((rows) => rows.filter((r) => r.trim()).length > 2, "the program's first screen"));
  keep(name, "idle", await ready(s, p));
  if (p.slashMenu) {
    s.typeText("/");
    keep(name, "slash_menu", await s.settled((rows) => rows.filter((r) => r.includes("/")).length > 3, "the menu of slash commands"));
    s.key("BSpace");
    await s.settled(p.ready, "the menu closed", 500);
  }

  s.typeText("hello, a quick one");
  keep(name, "typing", await s.settled((rows) => shows(rows, "hello, a quick one"), "the typed prompt"));
  s.key("Enter");
  keep(name, "done_quick_answer", await s.settled((rows) => shows(rows, QUICK_ANSWER), "the quick answer", 2000));

  await s.send(`please TOUCH proof_${name}.txt now`);
  if (p.dialog) {
    // Cline's spinner turns on behind its dialog: the screen is never still.
    await s.until((rows) => shows(rows, p.dialog), "the tool's dialog");
    await sleep(1500);
    keep(name, "approval", s.screen());
    s.key(p.answer ?? "Enter");
  }
  keep(name, p.dialog ? "done_after_approval" : "done_after_command",
    await s.settled((rows) => shows(rows, "Done.") && !(p.dialog && shows(rows, p.dialog)), "the answer after the tool", 2000));

  const part = (n) => (rows) => rows.some((r) => r.includes(`${SLOW_WORDS}, part ${n} `));
  await s.send("SLOW please work a while");
  await sleep(1500);
  keep(name, "working_thinking", await s.until((rows) => !part(1)(rows), "the wait before the answer"));
  keep(name, "working", await s.until(part(6), "the streamed answer"));
  s.typeText(UNSENT);
  keep(name, "working_with_unsent_input", await s.until((rows) => part(10)(rows) && shows(rows, UNSENT), "the answer with words typed"));
  keep(name, "done_after_slow_with_unsent_input", await s.settled(part(SLOW_PARTS), "the slow answer's end", 2500));
  // A key at a time, as a user presses them (Nanocoder drops a burst).
  for (let i = 0; i < UNSENT.length; i++) {
    s.key("BSpace");
    await sleep(40);
  }
  await s.settled((rows) => !shows(rows, UNSENT), "the input box emptied", 500);

  await quit(s, p);
  keep(name, "quit", await s.settled(shellPrompt, "the shell after the quit", 1000));
  // Last: the wait cannot always be interrupted (Pi sleeps through it).
  s.typeText(command);
  s.key("Enter");
  await ready(s, p);
  await s.send("LIMIT now");
  // Refused, then waiting to try again (OpenCode counts the wait down, Pi
  // shows its spinner): never still.
  while (!rig.server.requests.some((r) => r.answer === "limit" && r.at >= since)) await sleep(100);
  await sleep(4000);
  keep(name, "rate_limit", s.screen());
  if (p.givesUp) keep(name, "rate_limit_given_up", await s.settled((rows) => shows(rows, p.givesUp), "the rate limit given up", 1500, 120000));
}

// The program in a home of its own with nothing set up and none of the
// rig's keys: what it asks before it can answer (its sign-in, its first
// questions), kept as `<agent>_signin`.
const RIG_KEYS = ["ANTHROPIC_BASE_URL", "GEMINI_API_KEY", "GOOGLE_GEMINI_BASE_URL", "OPENAI_API_KEY", "OPENAI_BASE_URL",
  "OPENAI_MODEL", "SCRIPTED_API_KEY", "COPILOT_PROVIDER_BASE_URL", "COPILOT_PROVIDER_API_KEY", "COPILOT_MODEL"];

async function capture_signin(rig, s, name) {
  await s.until(shellPrompt, "the shell's prompt");
  const bare = join(rig.folder, "bare-home");
  s.typeText(`rm -rf '${bare}' && mkdir -p '${bare}' && clear && env ${RIG_KEYS.map((k) => `-u ${k}`).join(" ")} HOME='${bare}' ${commandOf(name)}`);
  s.key("Enter");
  keep(name, "signin", await s.settled((rows) => rows.filter((r) => r.trim()).length > 1, "its first question", 3000));
  s.key("C-c");
  await sleep(500);
  if (!shellPrompt(s.screen())) s.key("C-c");
  await s.until(shellPrompt, "the shell after its first question", 10000).catch(() => undefined);
}

const signin = only.includes("--signin");
const names = only.filter((n) => n !== "--signin");
mkdirSync(out, { recursive: true });
const rig = await startTmuxRig(folderArg);
await rig.each(names, (s, name, p) => (signin ? capture_signin(rig, s, name) : capture(rig, s, name, p)));
