// Idle cost of the window: CPU of the host and of the web process over 10 s
// with nothing happening, default settings and the window focused, with one
// shell pane and with 8 panes across two tabs (4 of them off screen), in
// interleaved rounds.
// The program runs without the automation driver, driven by real X keys.
import { execFileSync, spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { binary, freshHome, waitFor } from "../e2e/lib.mjs";
import { writeSettings } from "./screen.mjs";
import { median, ratioText } from "./stats.mjs";

const TICKS = 100; // clock ticks a second on Linux
const IDLE_MS = 6000;
const ROUNDS = Number(process.env.CORVANE_BENCH_PAIRS || 3);

function stat(pid) {
  const s = readFileSync(`/proc/${pid}/stat`, "latin1");
  const f = s.slice(s.lastIndexOf(")") + 2).split(" ");
  return { ppid: Number(f[1]), cpu: Number(f[11]) + Number(f[12]) };
}

// The processes under the host, by name.
function tree(host) {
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
  const out = [];
  for (const pid of parent.keys()) {
    if (!under(pid)) continue;
    try {
      out.push({ pid, name: readFileSync(`/proc/${pid}/comm`, "latin1").trim() });
    } catch {}
  }
  return out;
}

const cpu = (pids) =>
  pids.reduce((sum, p) => {
    try {
      return sum + stat(p).cpu;
    } catch {
      return sum;
    }
  }, 0);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function idle(host) {
  const web = tree(host).filter((p) => p.name.startsWith("WebKitWebProces")).map((p) => p.pid);
  const before = { host: cpu([host]), web: cpu(web) };
  await sleep(IDLE_MS);
  const pct = (ticks) => (ticks / TICKS) * 100 / (IDLE_MS / 1000);
  return { host: pct(cpu([host]) - before.host), web: pct(cpu(web) - before.web) };
}

const xdotool = (...args) => execFileSync("xdotool", args, { stdio: "pipe" }).toString().trim();
const shells = (host) => tree(host).filter((p) => p.name === "bash").length;

const home = freshHome();
const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
writeSettings(data);
const child = spawn(binary, [], { env: { ...process.env, ...home.env, SHELL: "/bin/bash" }, stdio: "ignore" });
try {
  const win = await waitFor(
    () => {
      try {
        return xdotool("search", "--onlyvisible", "--pid", String(child.pid), "--name", "^Corvane$").split("\n")[0];
      } catch {
        return ""; // not shown yet
      }
    },
    "the window",
    30000,
    100,
  );
  xdotool("windowfocus", "--sync", win);
  await waitFor(() => shells(child.pid) === 1, "one shell", 30000, 100);
  const keys = ["ctrl+shift+d", "ctrl+shift+e", "ctrl+shift+e", "ctrl+shift+t", "ctrl+shift+d", "ctrl+shift+e", "ctrl+shift+e"];
  const ones = [], eights = [];
  for (let round = 0; round < ROUNDS; round++) {
    // Start-up work, or the work of the last change, settles first.
    await sleep(3000);
    ones.push(await idle(child.pid));
    for (const [i, k] of keys.entries()) {
      xdotool("key", k);
      await waitFor(() => shells(child.pid) === i + 2, `${i + 2} shells`, 30000, 100);
    }
    await sleep(3000);
    eights.push(await idle(child.pid));
    for (let left = 7; left >= 1; left--) {
      xdotool("key", "ctrl+shift+w");
      await waitFor(() => shells(child.pid) === left, `${left} shells`, 30000, 100);
    }
  }
  const of = (runs, key) => median(runs.map((r) => r[key])).toFixed(1);
  console.log(`idle one pane: host ${of(ones, "host")} % of a core, web process ${of(ones, "web")} % (medians of ${ROUNDS} rounds)`);
  console.log(`idle 8 panes in two tabs: host ${of(eights, "host")} % of a core, web process ${of(eights, "web")} %`);
  const ratios = eights.map((e, i) => e.web / Math.max(ones[i].web, 0.1));
  console.log(
    `ratio web process 8 panes / 1 pane: ${ratioText(ratios)}`,
  );
} finally {
  child.kill("SIGTERM");
  await waitFor(() => child.exitCode !== null || child.signalCode !== null, "the program to end", 10000).catch(() => child.kill("SIGKILL"));
  home.remove();
}
