// Idle cost of the window: CPU of the host and of the web process over 10 s
// with nothing happening, default settings and the window focused, first with
// one shell pane, then with 8 panes across two tabs (4 of them off screen).
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { freshHome, launch, programPids, waitFor } from "../e2e/lib.mjs";

const TICKS = 100; // clock ticks a second on Linux
const IDLE_MS = 10000;

function stat(pid) {
  const s = readFileSync(`/proc/${pid}/stat`, "latin1");
  const f = s.slice(s.lastIndexOf(")") + 2).split(" ");
  return { ppid: Number(f[1]), cpu: Number(f[11]) + Number(f[12]) };
}

// The host and every web-engine process under it.
function processes(host) {
  const parent = new Map();
  for (const e of readdirSync("/proc")) {
    if (!/^\d+$/.test(e)) continue;
    try {
      parent.set(Number(e), stat(Number(e)).ppid);
    } catch {}
  }
  const under = (pid) => {
    for (let p = parent.get(pid); p > 1; p = parent.get(p) ?? 0) if (p === host) return true;
    return false;
  };
  const web = [];
  for (const pid of parent.keys()) {
    if (!under(pid)) continue;
    try {
      if (readFileSync(`/proc/${pid}/comm`, "latin1").trim().startsWith("WebKitWebProces")) web.push(pid);
    } catch {}
  }
  return { host, web };
}

const cpu = (pids) => pids.reduce((sum, p) => { try { return sum + stat(p).cpu; } catch { return sum; } }, 0);

async function idle(procs) {
  const before = { host: cpu([procs.host]), web: cpu(procs.web) };
  await new Promise((r) => setTimeout(r, IDLE_MS));
  const pct = (ticks) => ((ticks / TICKS) * 100) / (IDLE_MS / 1000);
  return { host: pct(cpu([procs.host]) - before.host), web: pct(cpu(procs.web) - before.web) };
}

const home = freshHome();
const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
mkdirSync(data, { recursive: true });
writeFileSync(join(data, "settings.json"), JSON.stringify({ settingsVersion: 3, onboarded: true }));
const app = await launch({ home });
try {
  const { page } = app;
  const panes = () =>
    page.execute(() => {
      const s = window.__corvane_e2e?.getState();
      const t = window.__corvane_e2e_terminal;
      if (!s?.ready || !t) return -1;
      return Object.keys(s.panes).filter((id) => t.ptyId(id)).length;
    });
  await waitFor(async () => (await panes()) === 1, "one running pane", 30000);
  const win = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Corvane$"]).toString().trim().split("\n")[0];
  execFileSync("xdotool", ["windowfocus", "--sync", win]);
  const host = programPids(home.home).find((p) => !programPids(home.home).includes(stat(p).ppid));
  const procs = processes(host);
  // Let start-up work settle first.
  await new Promise((r) => setTimeout(r, 3000));
  const one = await idle(procs);
  console.log(`idle one pane: host ${one.host.toFixed(1)} % of a core, web process ${one.web.toFixed(1)} %`);

  const split = async (keys, n) => {
    await page.keys(keys);
    await waitFor(async () => (await panes()) === n, `${n} running panes`, 30000);
  };
  await split(["Control", "Shift", "d"], 2);
  await split(["Control", "Shift", "e"], 3);
  await split(["Control", "Shift", "e"], 4);
  await split(["Control", "Shift", "t"], 5);
  await split(["Control", "Shift", "d"], 6);
  await split(["Control", "Shift", "e"], 7);
  await split(["Control", "Shift", "e"], 8);
  await new Promise((r) => setTimeout(r, 3000));
  const eight = await idle(processes(host));
  console.log(`idle 8 panes in two tabs: host ${eight.host.toFixed(1)} % of a core, web process ${eight.web.toFixed(1)} %`);
  console.log(`ratio web process 8 panes / 1 pane: ${(eight.web / Math.max(one.web, 0.1)).toFixed(2)}`);
} finally {
  await app.close();
  home.remove();
}
