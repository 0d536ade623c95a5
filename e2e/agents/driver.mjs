// The program's page driven as a user drives agent panes: its state through
// the automation hooks, keys and clicks through real X input (xdotool).
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { centreOf, freshHome, git, machinePath, programPids, root, seedSettings, test, waitFor, waitForValue, windowOf } from "../lib.mjs";
import { agentEnv, agentsBin, agentsDir, seedAgentHome } from "./rig.mjs";
import { startModelServer } from "../model_server.mjs";

export const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();

// `home`: the program's home (its window is found by it); `server`: the
// scripted model server, which hears every prompt sent.
export function agentDriver(page, { home, server }) {
  const snapshot = () => page.execute(() => window.__corvane_e2e?.getState() ?? null);
  const screen = (id) => page.execute((id) => window.__corvane_e2e_terminal.screen(id), id);
  const scrollback = (id) => page.execute((id) => window.__corvane_e2e_terminal.scrollback(id), id);
  const until = (check, what, ms = 60000) =>
    waitForValue(snapshot, check, what, ms, async (last) => {
      const panes = Object.values(last?.panes ?? {}).map(({ id, agentId, launchedAgent, state, used, activity, sessionId }) => ({
        id, agentId, launchedAgent, state, used, activity, sessionId,
      }));
      const rows = await Promise.all(panes.map(async (p) => `${p.id}: ${JSON.stringify((await screen(p.id)).filter(Boolean).slice(-10))}`));
      return `panes ${JSON.stringify(panes)}; screens ${rows.join("; ")}`;
    });
  const screenShows = (id, test, what, ms = 90000) =>
    waitFor(async () => {
      const rows = await screen(id);
      return test(rows) && rows;
    }, what, ms, 100).catch(async (e) => {
      throw new Error(`${e.message}; the screen: ${JSON.stringify((await screen(id)).filter(Boolean))}`);
    });
  // Real keys into the pane: a click on its header (unless it has the keys
  // already: a second click would be a double click, which zooms).
  const holdsKeys = (id) => page.execute((id) => document.hasFocus() && document.activeElement?.closest(".pane-frame")?.getAttribute("data-pane-id") === id, id);
  const focus = async (id) => {
    const win = await waitFor(() => windowOf(home), "the program's window");
    xdotool("windowfocus", "--sync", win);
    if (await holdsKeys(id)) return;
    // A pane of another tab: that tab first.
    const shown = (sel) => page.execute((sel) => (document.querySelector(sel)?.getBoundingClientRect().width ?? 0) > 0, sel);
    const header = `.pane-frame[data-pane-id="${id}"] .pane-header`;
    if (!(await shown(header))) {
      const tabId = (await snapshot()).panes[id].tabId;
      const tab = await centreOf(page, `.tab[data-tab-id="${tabId}"]`);
      xdotool("mousemove", "--window", win, String(tab.x), String(tab.y));
      xdotool("click", "1");
    }
    const at = await centreOf(page, header);
    xdotool("mousemove", "--window", win, String(at.x), String(at.y));
    xdotool("click", "1");
    await waitFor(() => holdsKeys(id), `pane ${id} to take the keys`);
  };
  const type = async (id, text) => {
    await focus(id);
    execFileSync("xdotool", ["type", "--delay", "25", text]);
  };
  const key = async (id, ...keys) => {
    await focus(id);
    execFileSync("xdotool", ["key", "--clearmodifiers", "--delay", "60", ...keys]);
  };
  // Until the pane's screen has been still for half a second (at most
  // `ms`): a program that takes fast typing for a paste has taken it all.
  const still = async (id, ms = 5000) => {
    let last = "";
    for (let since = Date.now(), end = since + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
      const now = JSON.stringify(await screen(id));
      if (now !== last) since = Date.now();
      else if (Date.now() - since >= 500) return;
      last = now;
    }
  };
  // A prompt typed and sent; the Enter once more if the model server has not
  // heard of it (a program may take a fast Enter for part of a paste: Codex
  // does, with nothing on screen to tell).
  const send = async (id, text) => {
    await type(id, text);
    await screenShows(id, (rows) => rows.some((r) => r.includes(text.slice(-12))), `"${text}" in the input box`, 20000);
    await still(id);
    const asked = () => server.requests.some((r) => r.prompt?.includes(text));
    for (let tries = 0; ; tries++) {
      await key(id, "Return");
      if (await waitFor(asked, `"${text}" sent`, 5000).then(() => true, () => false)) return;
      if (tries === 1) throw new Error(`"${text}" never reached the model server; the screen: ${JSON.stringify((await screen(id)).filter(Boolean))}`);
    }
  };
  // A new pane of the program (or the default shell, with no agent) in a folder.
  const newPane = (agentId, cwd, where, target) =>
    page.execute(
      (agentId, cwd, where, target) => window.__corvane_e2e_terminal.plugins.new_pane({ ...(agentId ? { agentId } : {}), cwd, where, targetPaneId: target }),
      agentId, cwd, where, target,
    );
  return { snapshot, screen, scrollback, until, screenShows, still, focus, type, key, send, newPane };
}

// Every state each pane went through, sampled until `stop()`.
export function watchStates(d, ids) {
  const seen = Object.fromEntries(ids.map((id) => [id, []]));
  let on = true;
  const sample = async () => {
    const s = await d.snapshot().catch(() => null);
    for (const id of ids) {
      const p = s?.panes[id];
      if (p && seen[id].at(-1)?.state !== p.state) seen[id].push({ state: p.state, activity: p.activity });
    }
  };
  const loop = (async () => {
    while (on) {
      await sample();
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  // A last look: what the caller waited for is among the states.
  return { seen, stop: async () => ((on = false), await loop, await sample(), seen) };
}

// Until every screen has been still for two seconds.
export async function screensSettle(d, ids, what) {
  let last = "";
  let still = 0;
  await waitFor(async () => {
    const now = JSON.stringify(await Promise.all(ids.map((id) => d.screen(id))));
    still = now === last ? still + 1 : 0;
    last = now;
    return still >= 20;
  }, what, 90000, 100);
}

// A journey's home inside the build folder (Codex refuses helpers under /tmp
// and says so on screen) with a git project, the model server logging its
// requests there, and the environment the program runs with: the installed
// programs first on its PATH, their temporary files in the home's folder for
// them (Claude Code keeps a folder per project there), the same in a login
// shell's profile.
export async function agentsHome() {
  mkdirSync(join(agentsDir, "run"), { recursive: true });
  const home = freshHome(join(agentsDir, "run"));
  seedSettings(home, { confirmCloseWorking: false });
  const project = join(home.home, "project");
  mkdirSync(project);
  git(project, "init", "-q", "-b", "main");
  const server = await startModelServer({ log: join(home.home, "model-requests.log") });
  seedAgentHome(home.home, server.url, [project]);
  const path = `${agentsBin}:${machinePath}`;
  const tmp = home.env.TMPDIR;
  const agentVars = { ...agentEnv(server.url), TMPDIR: tmp, CLAUDE_CODE_TMPDIR: tmp };
  const env = { SHELL: "/bin/bash", PATH: path, COLORTERM: "truecolor", ...agentVars };
  writeFileSync(join(home.home, ".profile"), `PATH=${path}\n${Object.entries(agentVars).map(([k, v]) => `export ${k}='${v}'`).join("\n")}\n`);
  return { home, project, server, env };
}

// Journeys whose failed check keeps the home, with the model server's log of
// requests: `check` runs a test and remembers that one failed.
export function checksKeepingHome() {
  let failed = false;
  const check = (name, fn) =>
    test(name, async () => {
      try {
        await fn();
      } catch (e) {
        failed = true;
        throw e;
      }
    });
  return { check, failed: () => failed };
}

// Quits as a user does, with the window's close button, and waits for the end.
export async function quitByCloseButton(app, home) {
  try {
    const win = windowOf(home);
    const at = await centreOf(app.page, ".caption.close");
    xdotool("windowfocus", "--sync", win);
    xdotool("mousemove", "--window", win, String(at.x), String(at.y));
    xdotool("click", "1");
    await waitFor(() => programPids(home.home).length === 0, "the program to end", 60000, 200);
  } finally {
    await app.close();
  }
}

// The processes left running under a journey's home (Codex's background
// server outlives the panes that started it).
export function leftovers(home) {
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, "latin1").split("\0").includes(`HOME=${home.home}`)) pids.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}

export function endLeftovers(home) {
  for (const pid of leftovers(home)) {
    try {
      process.kill(pid, "SIGTERM");
    } catch {
      // gone meanwhile
    }
  }
}

// The desktop around the program (e2e/desktop_services.py): its events, the
// summaries of the notifications shown, and its end.
export async function desktopServices() {
  const events = [];
  const services = spawn("/usr/bin/python3", [join(root, "e2e/desktop_services.py")], { stdio: ["pipe", "pipe", "inherit"] });
  createInterface({ input: services.stdout }).on("line", (line) => events.push(JSON.parse(line)));
  await waitFor(() => events.some((e) => e.ready), "the notification server", 20000);
  return { events, notes: () => events.filter((e) => e.notify).map((e) => e.notify.summary), kill: () => services.kill() };
}
