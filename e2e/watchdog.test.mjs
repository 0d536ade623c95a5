// The page-load watchdog tells a slow start from a failed one: its box asks
// only once the web view's processes have done no work for a while, and
// goes away by itself when the page comes after all. (When a start that is
// slow but at work is asked about: tests/lib/page_load_watch_test.cpp.)
import { spawn, execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { assert, binary, desktopEnv, finish, freshHome, test, waitFor } from "./lib.mjs";

const kBox = "Corvane couldn't start";

// The program's web process, once there: a descendant of its own.
function webProcesses(root) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "latin1");
      const after = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parents.set(Number(entry), { ppid: Number(after[1]), name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")) });
    } catch {
      // gone meanwhile
    }
  }
  const below = (pid) => {
    for (let p = parents.get(pid)?.ppid; p > 1; p = parents.get(p)?.ppid) if (p === root) return true;
    return false;
  };
  return [...parents].filter(([pid, p]) => p.name === "WebKitWebProces" && below(pid)).map(([pid]) => pid);
}

// The program's windows with the box's title, as the display has them.
const boxes = (pid) => {
  try {
    return execFileSync("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(pid), "--name", kBox], { encoding: "utf8" })
      .trim()
      .split("\n")
      .filter(Boolean);
  } catch {
    return [];
  }
};

// Starts the program (no driver: nothing may wait on the page) and stops
// its web process as soon as it appears, before the page can come in.
async function startHeldBack(home) {
  const trace = join(home.home, "marks.txt");
  const child = spawn(binary, [], {
    env: desktopEnv({ ...process.env, GTK_A11Y: "none", NO_AT_BRIDGE: "1", ...home.env, CORVANE_KEYPATH_TRACE: trace }),
    stdio: ["ignore", "ignore", "inherit"],
  });
  const web = await waitFor(() => {
    const found = webProcesses(child.pid);
    for (const pid of found) process.kill(pid, "SIGSTOP");
    return found.length > 0 ? found : null;
  }, "the web process", 30000, 2);
  const ready = () => existsSync(trace) && readFileSync(trace, "utf8").includes("start-page-ready");
  assert(!ready(), "the page was held back before it came in");
  return { child, web, ready, log: join(home.env.XDG_CONFIG_HOME, "Corvane", "startup-error.log") };
}

const logged = (log, text) => existsSync(log) && readFileSync(log, "utf8").includes(text);

const home = freshHome();
const a = await startHeldBack(home);
const startedAt = Date.now();
try {
  await test("a page stopped past its limit gets the box, which goes when the page comes after all", async () => {
    await waitFor(() => boxes(a.child.pid).length > 0, "the box over the stopped page", 60000, 200);
    const asked = (Date.now() - startedAt) / 1000;
    assert(asked >= 18, `the box came at ${asked.toFixed(1)} s, before the first limit`);
    assert(!a.ready(), "the page was still held back");
    await waitFor(() => logged(a.log, "the window's page didn't load within"), "the log to name the failure", 10000, 100);
    // Held back 25 s in all, then let go.
    await new Promise((r) => setTimeout(r, Math.max(0, startedAt + 25000 - Date.now())));
    for (const pid of a.web) process.kill(pid, "SIGCONT");
    await waitFor(a.ready, "the page to come in", 60000, 100);
    await waitFor(() => boxes(a.child.pid).length === 0, "the box to go", 10000, 100);
    assert(a.child.exitCode === null, "the program still runs");
    // The box goes first; the line follows it.
    await waitFor(() => logged(a.log, "the window's page loaded after"), "the log to say the page came", 10000, 100);
  });
} finally {
  for (const pid of a.web) {
    try {
      process.kill(pid, "SIGCONT");
    } catch {
      // gone
    }
  }
  a.child.kill("SIGTERM");
  await waitFor(() => a.child.exitCode !== null, "the program to end", 20000, 100).catch(() => a.child.kill("SIGKILL"));
  home.remove();
}
finish();
