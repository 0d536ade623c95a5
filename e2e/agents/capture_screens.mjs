// Captures the screens of real agent programs in their states, as text, for
// the status rules' table test (page/src/status/fixtures/real): each program
// in a tmux pane of 120×36 under bash, answering the scripted model server
// from a home of its own (./rig.mjs), typed to as a user types.
//
//   node e2e/agents/capture_screens.mjs <folder> <fixtures folder> [agent...]
//
// <folder> holds the home and the project ("home", "proj"); the paths show
// on the screens, so the fixtures name the folder they were taken in.
// Programs outside the rig (Cline, Kilo Code) are found in CAPTURE_BIN, a
// folder where they were installed from npm by hand for the capture.
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { agentEnv, agentsBin, API_KEY, SCRIPTED_MODEL, seedAgentHome } from "./rig.mjs";
import { QUICK_ANSWER, SLOW_PARTS, SLOW_WORDS, startModelServer } from "../model_server.mjs";

const [folderArg, outArg, ...only] = process.argv.slice(2);
if (!folderArg || !outArg) {
  console.error("usage: capture_screens.mjs <folder> <fixtures folder> [agent...]");
  process.exit(2);
}
const folder = resolve(folderArg);
const out = resolve(outArg);

const write = (path, text) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
};

// How each program is driven: its input box ready, how it is quit, and
// what its tool dialog asks (none: it runs tools without asking); for a
// program outside the rig, its settings (`seed`), a notice at its start
// closed with a key (`notice`), whether it gives a rate limit up after its
// retries (`givesUp`) and its menu of slash commands.
const PROGRAMS = {
  opencode: {
    ready: (rows) => rows.some((r) => r.includes("Ask anything")),
    dialog: "Permission required",
    quit: "/exit",
  },
  pi: {
    ready: (rows) => rows.some((r) => /pi v\d/.test(r)) && rows.filter((r) => /^─{40}/.test(r)).length >= 2,
    dialog: null,
    quit: "/quit",
  },
  cline: {
    ready: (rows) => rows.some((r) => /❯ (What can I do for you\?|Ask anything)/.test(r)),
    notice: { shows: (rows) => rows.some((r) => r.includes("any other key to close")), key: "Escape" },
    dialog: "Cline needs permission",
    answer: "y",
    quit: "/exit",
    givesUp: "Error: Rate limit reached",
    slashMenu: true,
    // Its provider at the server; asking before tools, no update, no telemetry.
    seed: (home, serverUrl) => {
      write(join(home, ".cline/data/settings/providers.json"), JSON.stringify({
        version: 1,
        lastUsedProvider: "openai-compatible",
        modes: {},
        providers: {
          "openai-compatible": {
            settings: { provider: "openai-compatible", apiKey: API_KEY, model: SCRIPTED_MODEL.id, baseUrl: `${serverUrl}/v1` },
            updatedAt: new Date().toISOString(),
            tokenSource: "manual",
          },
        },
      }, null, 2));
      write(join(home, ".cline/data/settings/global-settings.json"), JSON.stringify({ autoUpdateEnabled: false, telemetryOptOut: true, toolAutoApprove: false }));
    },
  },
  kilo: {
    ready: (rows) => rows.some((r) => r.includes("Ask anything")),
    dialog: "Permission required",
    quit: "/exit",
    slashMenu: true,
    // OpenCode's settings, in Kilo Code's folder.
    seed: (home) => {
      const config = JSON.parse(readFileSync(join(home, ".config/opencode/opencode.json"), "utf8"));
      write(join(home, ".config/kilo/kilo.json"), JSON.stringify({ ...config, $schema: undefined }, null, 2));
    },
  },
};
const UNSENT = "unsent words here";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const socket = `corvane-capture-${process.pid}`;
const tmux = (...args) => execFileSync("tmux", ["-L", socket, ...args], { encoding: "utf8" });
const screen = (name) => tmux("capture-pane", "-p", "-t", name).replace(/\n$/, "").split("\n");
const shows = (rows, text) => rows.some((r) => r.includes(text));

// The screen once `test` holds and nothing changed for `stillMs`.
async function settled(name, test, what, stillMs = 1500, ms = 60000) {
  let last = "";
  let since = Date.now();
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    const rows = screen(name);
    const now = rows.join("\n");
    if (now !== last) [last, since] = [now, Date.now()];
    if (test(rows) && Date.now() - since >= stillMs) return rows;
  }
  throw new Error(`${name}: ${what} never settled; the screen:\n${last}`);
}

async function until(name, test, what, ms = 60000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) {
    const rows = screen(name);
    if (test(rows)) return rows;
  }
  throw new Error(`${name}: ${what} never showed; the screen:\n${screen(name).join("\n")}`);
}

function keep(name, state, rows) {
  // 36 rows, as tmux shows them, trailing blanks cut.
  writeFileSync(join(out, `${name}_${state}.txt`), rows.map((r) => r.replace(/\s+$/, "")).join("\n") + "\n");
  console.log(`  ${name}_${state}`);
}

const typeText = (name, text) => tmux("send-keys", "-t", name, "-l", text);
const key = (name, ...keys) => tmux("send-keys", "-t", name, ...keys);

async function send(name, text) {
  typeText(name, text);
  await until(name, (rows) => shows(rows, text.slice(-12)), `"${text}" typed`);
  key(name, "Enter");
}

// The program ready for a prompt, its notice at start (another at each
// start) closed first.
async function ready(name, p) {
  const rows = await settled(name, (rows) => p.ready(rows) || !!p.notice?.shows(rows), "the input box", 2500);
  if (!p.notice?.shows(rows)) return rows;
  key(name, p.notice.key);
  return settled(name, p.ready, "the input box after the notice", 2500);
}

async function capture(server, name, p) {
  const since = new Date().toISOString();
  const prompt = (rows) => rows.filter((r) => r.trim()).at(-1)?.trim() === "$";
  await until(name, prompt, "the shell's prompt");
  typeText(name, name);
  key(name, "Enter");
  keep(name, "starting", await until(name, (rows) => rows.filter((r) => r.trim()).length > 2, "the program's first screen"));
  keep(name, "idle", await ready(name, p));
  if (p.slashMenu) {
    typeText(name, "/");
    keep(name, "slash_menu", await settled(name, (rows) => rows.filter((r) => r.includes("/")).length > 3, "the menu of slash commands"));
    key(name, "BSpace");
    await settled(name, p.ready, "the menu closed", 500);
  }

  typeText(name, "hello, a quick one");
  keep(name, "typing", await settled(name, (rows) => shows(rows, "hello, a quick one"), "the typed prompt"));
  key(name, "Enter");
  keep(name, "done_quick_answer", await settled(name, (rows) => shows(rows, QUICK_ANSWER), "the quick answer", 2000));

  await send(name, `please TOUCH proof_${name}.txt now`);
  if (p.dialog) {
    // Cline's spinner turns on behind its dialog: the screen is never still.
    await until(name, (rows) => shows(rows, p.dialog), "the tool's dialog");
    await sleep(1500);
    keep(name, "approval", screen(name));
    key(name, p.answer ?? "Enter");
  }
  keep(name, p.dialog ? "done_after_approval" : "done_after_command",
    await settled(name, (rows) => shows(rows, "Done.") && !(p.dialog && shows(rows, p.dialog)), "the answer after the tool", 2000));

  const part = (n) => (rows) => rows.some((r) => r.includes(`${SLOW_WORDS}, part ${n} `));
  await send(name, "SLOW please work a while");
  await sleep(1500);
  keep(name, "working_thinking", await until(name, (rows) => !part(1)(rows), "the wait before the answer"));
  keep(name, "working", await until(name, part(6), "the streamed answer"));
  typeText(name, UNSENT);
  keep(name, "working_with_unsent_input", await until(name, (rows) => part(10)(rows) && shows(rows, UNSENT), "the answer with words typed"));
  keep(name, "done_after_slow_with_unsent_input", await settled(name, part(SLOW_PARTS), "the slow answer's end", 2500));
  for (let i = 0; i < UNSENT.length; i++) key(name, "BSpace");
  await settled(name, (rows) => !shows(rows, UNSENT), "the input box emptied", 500);

  await send(name, p.quit);
  keep(name, "quit", await settled(name, prompt, "the shell after the quit", 1000));
  // Last: the wait cannot always be interrupted (Pi sleeps through it).
  typeText(name, name);
  key(name, "Enter");
  await ready(name, p);
  await send(name, "LIMIT now");
  // Refused, then waiting to try again (OpenCode counts the wait down, Pi
  // shows its spinner): never still.
  while (!server.requests.some((r) => r.answer === "limit" && r.at >= since)) await sleep(100);
  await sleep(4000);
  keep(name, "rate_limit", screen(name));
  if (p.givesUp) keep(name, "rate_limit_given_up", await settled(name, (rows) => shows(rows, p.givesUp), "the rate limit given up", 1500, 120000));
}

const home = join(folder, "home");
const project = join(folder, "proj");
for (const dir of [home, project]) rmSync(dir, { recursive: true, force: true });
mkdirSync(project, { recursive: true });
mkdirSync(out, { recursive: true });
execFileSync("git", ["init", "-q", "-b", "main", project]);
const server = await startModelServer({ log: join(folder, "model-requests.log") });
seedAgentHome(home, server.url, [project]);
for (const p of Object.values(PROGRAMS)) p.seed?.(home, server.url);
const bins = [process.env.CAPTURE_BIN, agentsBin].filter(Boolean).join(":");
const env = {
  ...agentEnv(server.url),
  // Cline and Kilo Code: no telemetry, update, model list or download.
  DO_NOT_TRACK: "1",
  CLINE_TELEMETRY_DISABLED: "1",
  KILO_DISABLE_AUTOUPDATE: "1",
  KILO_DISABLE_MODELS_FETCH: "1",
  KILO_DISABLE_LSP_DOWNLOAD: "1",
  KILO_DISABLE_SHARE: "1",
  KILO_TELEMETRY_LEVEL: "off",
  HOME: home,
  PATH: `${bins}:/usr/bin:/bin`,
  TERM: "xterm-256color",
  COLORTERM: "truecolor",
};
// What a program left running in the home (Cline's background server).
function leftovers() {
  return readdirSync("/proc").filter((pid) => {
    try {
      return /^\d+$/.test(pid) && readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(`HOME=${home}`);
    } catch {
      return false;
    }
  });
}
writeFileSync(join(folder, "bashrc"), `${Object.entries(env).map(([k, v]) => `export ${k}='${v}'`).join("\n")}\ncd '${project}'\nPS1='$ '\n`);
try {
  for (const [name, p] of Object.entries(PROGRAMS)) {
    if (only.length && !only.includes(name)) continue;
    tmux("-f", "/dev/null", "new-session", "-d", "-s", name, "-x", "120", "-y", "36", `bash --rcfile '${join(folder, "bashrc")}' -i`);
    // As a terminal that reports modified keys: Pi warns about tmux otherwise.
    tmux("set", "-g", "extended-keys", "on");
    try {
      await capture(server, name, p);
    } finally {
      tmux("kill-session", "-t", name);
    }
  }
} finally {
  try {
    execFileSync("tmux", ["-L", socket, "kill-server"], { stdio: "ignore" });
  } catch {
    // gone already with its last session
  }
  for (const pid of leftovers()) process.kill(Number(pid), "SIGTERM");
  await server.close();
}
