// Key to pixels when the machine or the bridge is busy, each beside its
// baseline from the same run:
// - every core busy (stress-ng, one worker per core, for a bounded time):
//   a shell pane of the program against xterm under the same load, in
//   interleaved rounds (goal: p50 within 50 ms of xterm's);
// - a key pressed about 150 ms after the page starts a 32 MiB copy, one
//   while a 32 MiB paste goes into another pane, and one behind a malformed
//   message of ten million nested brackets, against keys pressed with none
//   of them, interleaved (goal: p50 within 50 ms of that).
// Usage (under Xvfb): node bench/keys_busy.mjs <tools folder> (keypixel;
// bench/keys.sh builds it).
import { execFileSync, spawn } from "node:child_process";
import { writeFileSync, mkdirSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { freshHome, launch, removeHome, waitFor, windowOf } from "../e2e/lib.mjs";
import { focus, keyFigure as figure, pct, promptRegion, shellPane, sleep, startXterm, writeSettings } from "./screen.mjs";

const tools = process.argv[2];
const ROUNDS = Number(process.env.CORVANE_BENCH_ROUNDS ?? 3);
const KEYS = Number(process.env.CORVANE_BENCH_KEYS ?? 10);
const MIB = Number(process.env.CORVANE_BENCH_MIB ?? 32);
// keypixel learns the region's frames for 1.3 s, then presses the key.
const LEARN_MS = 1300;
const AFTER_COPY_MS = 150;

const home = freshHome();
writeSettings(join(home.env.XDG_CONFIG_HOME, "Corvane"), { webgl: false });
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");
const load = () => loadavg().map((l) => l.toFixed(1)).join(" ");
const children = [];
const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;
const diff = (a, b) => (pct(a, 0.5) - pct(b, 0.5)).toFixed(0);
try {
  const pane = await shellPane(page);
  const toPane = (ptyId, text) =>
    page.executeAsync((ptyId, text, done) => window.__CORVANE_IPC__.invoke("pty_write", { id: ptyId, data: text }).then(done), ptyId, text);
  const win = await waitFor(() => windowOf(home), "the program's window");
  const region = await promptRegion(page, pane.id, win);
  // One key's figure, the key pressed `lead` ms after start() is called
  // (start runs as keypixel's learning ends, less the lead).
  const oneKey = async (r, start, lead) => {
    const kp = spawn(join(tools, "keypixel"), [r.x, r.y, r.w, r.h, "x", 1].map(String), { stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    kp.stdout.on("data", (d) => (out += d));
    const done = new Promise((res) => kp.on("exit", res));
    if (start) {
      await sleep(LEARN_MS - lead);
      await start();
    }
    await done;
    const m = /^(-?\d+) ms/m.exec(out);
    return m && Number(m[1]) >= 0 ? [Number(m[1])] : [];
  };
  const keys = async (r, n, start = null, lead = 0) => {
    const got = [];
    for (let i = 0; i < n; i++) got.push(...(await oneKey(r, start, lead)));
    return got;
  };

  // ---- every core busy, beside xterm
  const { win: xtermWin, region: xtermRegion } = await startXterm(home.env, children);
  const targets = [
    { name: "Corvane shell pane", win, region, clear: () => toPane(pane.ptyId, "\x15clear\n"), keys: [] },
    { name: "xterm", win: xtermWin, region: xtermRegion, clear: async () => (focus(xtermWin), execFileSync("xdotool", ["key", "ctrl+u"])), keys: [] },
  ];
  for (const t of targets) {
    await t.clear();
    focus(t.win);
    await sleep(300);
    await keys(t.region, 1);
  }
  const cores = cpus().length;
  const before = load();
  // Bounded by its own timeout too, should this bench end early.
  const stress = spawn("stress-ng", ["--cpu", String(cores), "--timeout", `${60 + ROUNDS * KEYS * 8}s`, "--quiet"], { stdio: "ignore" });
  children.push(stress);
  await sleep(2000);
  try {
    for (let round = 0; round < ROUNDS; round++) {
      for (const t of round % 2 === 0 ? targets : [...targets].reverse()) {
        await t.clear();
        focus(t.win);
        await sleep(300);
        t.keys.push(...(await keys(t.region, KEYS)));
      }
    }
  } finally {
    stress.kill("SIGTERM");
  }
  const [ours, xt] = targets.map((t) => t.keys);
  console.log(`keys busy, every core busy (stress-ng on ${cores} cores; load before ${before}, after ${load()}):`);
  console.log(`keys busy: Corvane shell pane ${figure(ours)}; xterm ${figure(xt)}; p50 difference ${diff(ours, xt)} ms (goal <= 50); ${ROUNDS} interleaved rounds`);

  // ---- beside a big copy and a big paste
  await page.execute(() => window.__corvane_e2e_terminal.plugins.new_pane({ where: "right" }));
  const other = await waitFor(
    () =>
      page.execute((first) => {
        const s = window.__corvane_e2e.getState();
        const id = Object.keys(s.panes).find((p) => p !== first && window.__corvane_e2e_terminal.ptyId(p));
        return id ? { id, ptyId: window.__corvane_e2e_terminal.ptyId(id) } : null;
      }, pane.id),
    "the second pane",
    30000,
  );
  // The paste's pane takes everything and shows nothing of it.
  await toPane(other.ptyId, "stty raw -echo; exec cat >/dev/null\n");
  await page.execute((id) => window.__corvane_e2e_terminal.plugins.focus_terminal(id), pane.id);
  await waitFor(() => page.execute((id) => window.__corvane_e2e.getState().focusedPaneId === id, pane.id), "the shell pane focused");
  const region2 = await promptRegion(page, pane.id, win);
  // The big text, made once in the page ahead of the rounds (not one
  // repeated character, so nothing along the way can shortcut it).
  await page.execute((bytes) => {
    window.__bench_text = "Ab1\u00e9".repeat(Math.ceil(bytes / 5)).slice(0, Math.floor(bytes / 1.25));
    window.__bench_brackets = "[".repeat(10000000) + "]".repeat(10000000);
    window.__bench_calls = [];
  }, MIB << 20);
  const fire = (cmd, ptyId) => () =>
    page.execute(
      (cmd, ptyId) => {
        const t0 = performance.now();
        const args = cmd === "clipboard_write" ? { text: window.__bench_text } : { id: ptyId, data: window.__bench_text };
        // As a hostile page would send it, past the bridge.
        const sent = cmd === "brackets" ? window.webkit.messageHandlers.corvane.postMessage(window.__bench_brackets) : window.__CORVANE_IPC__.invoke(cmd, args);
        sent.then(
          () => window.__bench_calls.push(performance.now() - t0),
          (e) => window.__bench_calls.push(String(e)),
        );
      },
      cmd,
      ptyId,
    );
  const settled = (n) => waitFor(() => page.execute((n) => window.__bench_calls.length >= n && window.__bench_calls, n), "the big calls answered", 120000);
  const modes = {
    none: { keys: [], start: null },
    copy: { keys: [], start: fire("clipboard_write") },
    paste: { keys: [], start: fire("pty_write", other.ptyId) },
    brackets: { keys: [], start: fire("brackets") },
  };
  let calls = 0;
  focus(win);
  for (let round = 0; round < ROUNDS; round++) {
    for (const [name, m] of round % 2 === 0 ? Object.entries(modes) : Object.entries(modes).reverse()) {
      for (let i = 0; i < KEYS; i++) {
        await toPane(pane.ptyId, "\x15");
        m.keys.push(...(await keys(region2, 1, m.start, AFTER_COPY_MS)));
        if (m.start) await settled(++calls);
      }
      void name;
    }
  }
  const answered = (await settled(calls)).filter((c) => typeof c === "number");
  console.log(`keys busy, a key about ${AFTER_COPY_MS} ms after a big call starts (load ${load()}):`);
  console.log(`keys busy: during a ${MIB} MiB copy ${figure(modes.copy.keys)}; p50 difference ${diff(modes.copy.keys, modes.none.keys)} ms (goal <= 50)`);
  console.log(`keys busy: during a ${MIB} MiB paste into another pane ${figure(modes.paste.keys)}; p50 difference ${diff(modes.paste.keys, modes.none.keys)} ms (goal <= 50)`);
  console.log(`keys busy: behind a malformed message of ten million nested brackets (20 MB) ${figure(modes.brackets.keys)}; p50 difference ${diff(modes.brackets.keys, modes.none.keys)} ms`);
  console.log(`keys busy: without any ${figure(modes.none.keys)}; the big calls answered in p50 ${pct(answered, 0.5)?.toFixed(0)} ms (${answered.length} of ${calls})`);
} finally {
  for (const c of children) if (c.exitCode === null) c.kill("SIGTERM");
  await app.close();
  await removeHome(home).catch(() => {});
}
process.exit(0);
