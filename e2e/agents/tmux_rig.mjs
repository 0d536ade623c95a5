// Real agent programs in tmux panes of 120×36 under bash, each answering the
// scripted model server from a home of its own (./rig.mjs), typed to as a
// user types: what the scripts that keep their screens as fixtures share.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { agentEnv, agentsBin, API_KEY, OFFLINE_NODE_OPTIONS, SCRIPTED_MODEL, seedAgentHome } from "./rig.mjs";
import { startModelServer } from "../model_server.mjs";

const write = (path, text) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
};

// How each program is driven: the command that starts it (its name unless
// given), its input box ready, how it is quit, and what its tool dialog asks
// (none: it runs tools without asking); a question it asks in a folder it
// was not told to trust (`trust`); for a program outside the rig, its
// settings (`seed`), a notice at its start closed with a key (`notice`),
// whether it gives a rate limit up after its retries (`givesUp`) and its
// menu of slash commands.
export const PROGRAMS = {
  claude: {
    ready: (rows) => rows.some((r) => /\? for shortcuts|manual mode on/.test(r)),
    notice: { shows: (rows) => rows.some((r) => r.includes("Make auto mode your default")), key: "Escape" },
    dialog: "Do you want to proceed?",
    quit: "/exit",
  },
  codex: {
    ready: (rows) => rows.some((r) => r.includes("Ask Codex to do anything")),
    dialog: "Would you like to run the following command?",
    quit: "/quit",
  },
  gemini: {
    ready: (rows) => rows.some((r) => r.includes("Type your message")),
    dialog: "Allow execution of [Shell]?",
    quit: "/quit",
  },
  qwen: {
    ready: (rows) => rows.some((r) => r.includes("Type your message")),
    dialog: "Allow execution of: 'touch'?",
    quit: "/quit",
  },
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
  // Agents a user adds in Settings → Agents (the rig seeds their settings).
  nanocoder: {
    ready: (rows) => rows.some((r) => r.includes("/ commands, ! bash")),
    dialog: 'Do you want to execute tool "execute_bash"?',
    trust: "Do you trust the files in this folder?",
    quit: "/exit",
  },
  continue: {
    command: "cn",
    ready: (rows) => rows.some((r) => r.includes("Ask anything, @ for context")),
    dialog: "Would you like to continue?",
    quit: "/exit",
  },
  copilot: {
    ready: (rows) => rows.some((r) => r.includes("Manual Approval")) && rows.some((r) => /^❯\s*$/.test(r.trim())),
    dialog: "Do you want to run this command?",
    trust: "Do you trust the files in this folder?",
    quit: "/exit",
  },
  // Programs outside the rig, installed from npm by hand (CAPTURE_BIN).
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

export const commandOf = (name) => PROGRAMS[name].command ?? name;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const shows = (rows, text) => rows.some((r) => r.includes(text));
// The shell's own prompt alone on the last row with words.
export const shellPrompt = (rows) => rows.filter((r) => r.trim()).at(-1)?.trim() === "$";

// The rig in <folder>: a home ("home") and a git project ("proj") made
// afresh, the model server (its requests logged beside them) and tmux, its
// panes `size` wide and high.
export async function startTmuxRig(folderArg, size = { cols: 120, rows: 36 }) {
  const folder = resolve(folderArg);
  const home = join(folder, "home");
  const project = join(folder, "proj");
  for (const dir of [home, project]) rmSync(dir, { recursive: true, force: true });
  mkdirSync(project, { recursive: true });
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
    // Nanocoder and Continue CLI: no update check or version lookup.
    NODE_OPTIONS: OFFLINE_NODE_OPTIONS,
    HOME: home,
    PATH: `${bins}:/usr/bin:/bin`,
    TERM: "xterm-256color",
    COLORTERM: "truecolor",
  };
  writeFileSync(join(folder, "bashrc"), `${Object.entries(env).map(([k, v]) => `export ${k}='${v}'`).join("\n")}\ncd '${project}'\nPS1='$ '\n`);
  const socket = `corvane-capture-${process.pid}`;
  const tmux = (...args) => execFileSync("tmux", ["-L", socket, ...args], { encoding: "utf8" });

  // A session running bash in the project, typed to as a user types.
  function session(name) {
    const create = () => tmux("-f", "/dev/null", "new-session", "-d", "-s", name, "-x", String(size.cols), "-y", String(size.rows), `bash --rcfile '${join(folder, "bashrc")}' -i`);
    try {
      create();
    } catch {
      // The server was still going away with the last session: a new one.
      execFileSync("sleep", ["0.5"]);
      create();
    }
    // As a terminal that reports modified keys: Pi warns about tmux otherwise.
    tmux("set", "-g", "extended-keys", "on");
    const screen = () => tmux("capture-pane", "-p", "-t", name).replace(/\n$/, "").split("\n");
    const s = {
      name,
      screen,
      typeText: (text) => tmux("send-keys", "-t", name, "-l", text),
      key: (...keys) => tmux("send-keys", "-t", name, ...keys),
      // The screen once `test` holds and nothing changed for `stillMs`.
      async settled(test, what, stillMs = 1500, ms = 60000) {
        let last = "";
        let since = Date.now();
        for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
          const rows = screen();
          const now = rows.join("\n");
          if (now !== last) [last, since] = [now, Date.now()];
          if (test(rows) && Date.now() - since >= stillMs) return rows;
        }
        throw new Error(`${name}: ${what} never settled; the screen:\n${last}`);
      },
      async until(test, what, ms = 60000) {
        for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) {
          const rows = screen();
          if (test(rows)) return rows;
        }
        throw new Error(`${name}: ${what} never showed; the screen:\n${screen().join("\n")}`);
      },
      async send(text) {
        s.typeText(text);
        await s.until((rows) => shows(rows, text.slice(-12)), `"${text}" typed`);
        s.key("Enter");
      },
      close: () => tmux("kill-session", "-t", name),
    };
    return s;
  }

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

  async function close() {
    try {
      execFileSync("tmux", ["-L", socket, "kill-server"], { stdio: "ignore" });
    } catch {
      // gone already with its last session
    }
    for (const pid of leftovers()) process.kill(Number(pid), "SIGTERM");
    await server.close();
  }

  // The program is found on the panes' PATH.
  const installed = (name) => env.PATH.split(":").some((dir) => existsSync(join(dir, commandOf(name))));

  // Runs `fn` on each program named (every one installed when none is), in
  // a session of its own, then closes the rig.
  async function each(names, fn) {
    try {
      for (const [name, p] of Object.entries(PROGRAMS)) {
        if (names.length ? !names.includes(name) : !installed(name)) continue;
        const s = session(name);
        try {
          await fn(s, name, p);
        } finally {
          s.close();
        }
      }
    } finally {
      await close();
    }
  }

  return { folder, home, project, server, env, session, installed, each, close };
}

// The program ready for a prompt, its notice at start (another at each
// start) closed first.
export async function ready(s, p) {
  const rows = await s.settled((rows) => p.ready(rows) || !!p.notice?.shows(rows), "the input box", 2500);
  if (!p.notice?.shows(rows)) return rows;
  s.key(p.notice.key);
  return s.settled(p.ready, "the input box after the notice", 2500);
}

// The program's own quit command sent; Enter again, as a user presses it,
// when the first only picked the command from its menu (Nanocoder).
export async function quit(s, p) {
  await s.send(p.quit);
  const gone = await s.until(shellPrompt, "the shell", 3000).then(() => true, () => false);
  if (!gone) s.key("Enter");
}
