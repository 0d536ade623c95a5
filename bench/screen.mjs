// What the window benchmarks share: real key presses timed to the pixels
// (keypixel), the place of a pane on the X screen, page frame times and the
// web process's CPU time.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { waitFor } from "../e2e/lib.mjs";

// The settings a bench starts from in the settings folder dir: set up, and
// What's new already seen (its dimmed backdrop over the whole window would
// be painted again with every frame measured).
export function writeSettings(dir, extra = {}) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "settings.json"), JSON.stringify({ settingsVersion: 3, onboarded: true, lastSeenVersion: "999.0.0", ...extra }));
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const xdo = (...args) => execFileSync("xdotool", args, { stdio: "pipe" }).toString().trim();
export const focus = (win) => xdo("windowfocus", "--sync", win);

// A window's place and size: {X, Y, WIDTH, HEIGHT}.
export const geometry = (win) =>
  Object.fromEntries(
    xdo("getwindowgeometry", "--shell", win)
      .split("\n")
      .map((l) => l.split("="))
      .map(([k, v]) => [k, Number(v)]),
  );

export const pct = (v, p) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor(v.length * p))];
export const keyFigure = (v) =>
  `p50 ${pct(v, 0.5).toFixed(0)} ms, p99 ${pct(v, 0.99).toFixed(0)} ms (${pct(v, 0).toFixed(0)}..${pct(v, 1).toFixed(0)}, ${v.length} keys)`;

// keypixel's figures for n presses of x over a region of the screen.
export function keypixel(tools, r, n) {
  const out = execFileSync(join(tools, "keypixel"), [r.x, r.y, r.w, r.h, "x", n].map(String), { timeout: n * 10000 }).toString();
  return [...out.matchAll(/^(-?\d+) ms/gm)].map((m) => Number(m[1])).filter((ms) => ms >= 0);
}

// The screen region of a pane's first terminal row, 60 columns wide; the
// window's web view fills the undecorated window.
export async function promptRegion(page, paneId, win) {
  const g = geometry(win);
  const cell = await page.execute((id) => window.__corvane_e2e_terminal.cell_rect(id), paneId);
  return { x: g.X + Math.round(cell.left), y: g.Y + Math.round(cell.top), w: Math.round(cell.width * 60), h: Math.round(cell.height) };
}

// Gaps between animation frames over ms: p50, p95 and the longest.
export const frames = (page, ms) =>
  page.executeAsync((ms, done) => {
    const gaps = [];
    let last = performance.now();
    const end = last + ms;
    const step = (t) => {
      gaps.push(t - last);
      last = t;
      if (t < end) requestAnimationFrame(step);
      else {
        gaps.sort((a, b) => a - b);
        const at = (q) => gaps[Math.min(gaps.length - 1, Math.floor(q * gaps.length))];
        done({ n: gaps.length, p50: at(0.5), p95: at(0.95), max: gaps[gaps.length - 1] });
      }
    };
    requestAnimationFrame(step);
  }, ms);

export function treeOf(rootPid) {
  const parent = new Map();
  for (const e of readdirSync("/proc")) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, "latin1");
      parent.set(Number(e), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {}
  }
  const inTree = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (p === rootPid) return true;
    return false;
  };
  return [...parent.keys()].filter(inTree);
}

// Sums read(pid, stat fields) over the web processes in rootPid's tree; a
// process gone meanwhile counts nothing.
function sumOverWebProcesses(rootPid, read) {
  let sum = 0;
  for (const p of treeOf(rootPid)) {
    try {
      const st = readFileSync(`/proc/${p}/stat`, "latin1");
      if (!st.slice(st.indexOf("(") + 1, st.lastIndexOf(")")).startsWith("WebKitWebProces")) continue;
      sum += read(p, st.slice(st.lastIndexOf(")") + 2).split(" "));
    } catch {}
  }
  return sum;
}

// CPU time (user + system) of the web process in the tree, in ms.
export const webCpuMs = (rootPid) => sumOverWebProcesses(rootPid, (_, f) => Number(f[11]) + Number(f[12])) * 10;

// On-CPU ms of the main thread of each web process in rootPid's tree (the
// thread that runs the page's scripts, style, layout and painting).
export const webMainCpuMs = (rootPid) =>
  sumOverWebProcesses(rootPid, (p) => Number(readFileSync(`/proc/${p}/task/${p}/schedstat`, "latin1").split(" ")[0])) / 1e6;

// Cats a file through a pane; ms until the line after it is parsed.
export const catInPane = (page, id, file, marker) =>
  page.executeAsync(
    (id, input, marker, done) => window.__corvane_e2e_terminal.run_until(id, input, marker).then(done),
    id,
    `clear; cat '${file}'; echo ${marker.replace("-", "-''")}\n`,
    marker,
  );

// The focused shell pane once its prompt ("$ ") is on screen: {id, ptyId}.
export const shellPane = (page) =>
  waitFor(
    () =>
      page.execute(() => {
        const s = window.__corvane_e2e?.getState();
        const t = window.__corvane_e2e_terminal;
        const id = s?.ready && s.focusedPaneId;
        return id && t?.ptyId(id) && t.screen(id).some((l) => l.startsWith("$")) ? { id, ptyId: t.ptyId(id) } : null;
      }),
    "a shell pane with its prompt",
    30000,
  );

// The first shown window of a process, or null.
export function shownWindow(pid) {
  try {
    return xdo("search", "--onlyvisible", "--pid", String(pid)).split("\n")[0] || null;
  } catch {
    return null;
  }
}

// xterm with a bare bash and the same prompt, right of the program's window:
// its window and the region of its prompt's row.
export async function startXterm(env, children) {
  const xterm = spawn("xterm", ["-geometry", "80x10+1700+0", "-e", "bash", "--norc", "--noprofile"], {
    env: { ...process.env, ...env, PS1: "$ " },
    stdio: "ignore",
  });
  children.push(xterm);
  const win = await waitFor(() => shownWindow(xterm.pid), "xterm's window");
  const g = geometry(win);
  return { win, region: { x: g.X, y: g.Y, w: 400, h: 24 } };
}
