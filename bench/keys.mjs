// Key to pixels on the screen: real key presses (XTest) timed until the
// region around the prompt changes, for a shell pane of the program, for
// xterm and for the same xterm.js in a bare web view echoing locally, in
// interleaved rounds on one X server; then the keystroke's way through the
// program as a table of hops, from the program's own marks lined up with
// the presses. Usage (under Xvfb): node bench/keys.mjs <tools folder>
// where the folder holds keypixel, keyprobe, wkbench and its page
// (bench/keys.sh builds them).
import { execFileSync, spawn } from "node:child_process";
import { readdirSync, readFileSync, writeFileSync, mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { freshHome, launch, programPids, removeHome, waitFor, windowOf } from "../e2e/lib.mjs";
import { focus, frames, geometry, keyFigure as figure, keypixel as keypixelIn, pct, promptRegion, shellPane, shownWindow, sleep, startXterm, webCpuMs, webMainCpuMs, writeSettings, xdo } from "./screen.mjs";
import { median, spread } from "./stats.mjs";

const tools = process.argv[2];
const ROUNDS = Number(process.env.CORVANE_BENCH_ROUNDS ?? 3);
const KEYS = Number(process.env.CORVANE_BENCH_KEYS ?? 15);
const PROBES = Number(process.env.CORVANE_BENCH_PROBES ?? 20);
const BUSY = 12;
const SAMPLE_MS = 4000;
const IDLE_SAMPLE_MS = 4000;
const keypixel = (r, n) => keypixelIn(tools, r, n);

// CPU ms per ms of a web process's main thread while nothing is typed.
async function idleCpuRate(pid) {
  const c0 = webMainCpuMs(pid);
  const t0 = Date.now();
  await sleep(IDLE_SAMPLE_MS);
  return (webMainCpuMs(pid) - c0) / (Date.now() - t0);
}

const work = join(process.env.TMPDIR ?? "/tmp", `corvane-bench-keys-${process.pid}`);
mkdirSync(work, { recursive: true });
const trace = join(work, "trace.txt");
const home = freshHome();
const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
mkdirSync(data, { recursive: true });
// A working agent: about 50 KB/s of colour text, a status line redrawn
// with cursor moves and a spinner; its pid left where the bench can pause it.
const agent = join(work, "busy-agent.sh");
writeFileSync(
  join(work, "busy-agent.pl"),
  String.raw`$| = 1;
my @spin = ("|", "/", "-", "\\");
my $n = 0;
while (1) {
  my $out = "";
  for my $i (1 .. 20) {
    $n++;
    $out .= "\e[38;5;" . (($n * 7) % 256) . "mline $n\e[0m of a busy agent: \e[1mcompiling\e[0m module \e[36m$i\e[0m " . ("x" x 40) . "\n";
  }
  $out .= "\e[s\e[1A\e[2K\e[33m" . $spin[$n % 4] . " Working\e[0m\e[u";
  print $out;
  select(undef, undef, undef, 0.05);
}
`,
);
writeFileSync(agent, `echo $$ > "${work}/agent.$$"; exec perl "${work}/busy-agent.pl"\n`);
writeSettings(data, { webgl: false, ...JSON.parse(process.env.CORVANE_BENCH_SETTINGS ?? "{}"), customAgents: [{ id: "busy", name: "Busy", command: `sh ${agent}` }] });
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");

const children = [];
const app = await launch({ home, env: { SHELL: "/bin/bash", CORVANE_KEYPATH_TRACE: trace } });
const { page } = app;
try {
  const pane = await shellPane(page);
  const toPane = (text) =>
    page.executeAsync((ptyId, text, done) => window.__CORVANE_IPC__.invoke("pty_write", { id: ptyId, data: text }).then(done), pane.ptyId, text);
  const corvaneWin = await waitFor(() => windowOf(home), "the program's window");
  const cg = geometry(corvaneWin);
  // The prompt's row once the screen is cleared: the first of the terminal.
  const corvane = await promptRegion(page, pane.id, corvaneWin);

  // xterm beside it, with the same prompt.
  const { win: xtermWin, region: xtermRegion } = await startXterm(home.env, children);

  // The bare view, moved below the program's window.
  const bare = spawn(join(tools, "wkbench"), ["echo", "--hw=never", "--timeout=3600"], { stdio: "ignore" });
  children.push(bare);
  const bareWin = await waitFor(() => shownWindow(bare.pid), "the bare view's window");
  xdo("windowmove", "--sync", bareWin, "0", String(cg.Y + cg.HEIGHT + 20));
  await sleep(1500);
  const bg = geometry(bareWin);
  const bareRegion = { x: bg.X, y: bg.Y, w: 600, h: 20 };

  const [corvanePid] = programPids(home.home);
  const targets = [
    { name: "Corvane shell pane", win: corvaneWin, region: corvane, clear: () => toPane("\x15clear\n"), keys: [], pid: corvanePid, cpu: [] },
    { name: "xterm", win: xtermWin, region: xtermRegion, clear: async () => (focus(xtermWin), xdo("key", "ctrl+u")), keys: [] },
    { name: "bare xterm.js view, local echo", win: bareWin, region: bareRegion, clear: async () => (focus(bareWin), xdo("key", "ctrl+u")), keys: [], pid: bare.pid, cpu: [] },
  ];
  // One key each first, not counted: the first keystroke a program draws
  // also loads what drawing it needs.
  for (const t of targets) {
    await t.clear();
    focus(t.win);
    await sleep(300);
    keypixel(t.region, 1);
  }
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 === 0 ? targets : [...targets].reverse();
    for (const t of order) {
      await t.clear();
      focus(t.win);
      await sleep(300);
      // The web process's main thread per key, less what it does idle
      // meanwhile (a blinking cursor, timers) at its rate just before.
      const idle = t.pid ? await idleCpuRate(t.pid) : 0;
      const c0 = t.pid ? webMainCpuMs(t.pid) : 0;
      const ct = Date.now();
      t.keys.push(...keypixel(t.region, KEYS));
      if (t.pid) t.cpu.push((webMainCpuMs(t.pid) - c0 - idle * (Date.now() - ct)) / KEYS);
    }
  }
  const [ours, xt, bv] = targets.map((t) => t.keys);
  if (process.env.CORVANE_BENCH_DEBUG) for (const t of targets) console.log(`key to pixels: ${t.name} ${t.keys.join(" ")}`);
  console.log(`key to pixels, keypixel: ${targets[0].name} ${figure(ours)}`);
  console.log(`key to pixels, keypixel: ${targets[1].name} ${figure(xt)}`);
  console.log(`key to pixels, keypixel: ${targets[2].name} ${figure(bv)}`);
  console.log(
    `key to pixels: pane - xterm p50 ${(pct(ours, 0.5) - pct(xt, 0.5)).toFixed(0)} ms (goal <= 5), pane p99 ${pct(ours, 0.99).toFixed(0)} ms (goal <= 50); ` +
      `pane - bare view p50 ${(pct(ours, 0.5) - pct(bv, 0.5)).toFixed(0)} ms; ${ROUNDS} interleaved rounds`,
  );
  console.log(
    `key to pixels: the web process's main thread on the CPU per key (its idle rate taken off), median of the rounds: ` +
      `${targets[0].name} ${median(targets[0].cpu).toFixed(1)} ms (${spread(targets[0].cpu)}), ` +
      `${targets[2].name} ${median(targets[2].cpu).toFixed(1)} ms (${spread(targets[2].cpu)})`,
  );

  // The way of a keystroke, hop by hop, in a pane whose first row is region.
  async function keyPath(title, paneId, region, clear) {
    await clear();
    await page.execute((id) => window.__corvane_e2e_terminal.trace_keys(id), paneId);
    writeFileSync(trace, "");
    focus(corvaneWin);
    await sleep(300);
    const probe = execFileSync(join(tools, "keyprobe"), [region.x, region.y, region.w, region.h, "x", PROBES].map(String), { timeout: PROBES * 10000 }).toString();
    const presses = [...probe.matchAll(/^press (\d+) pixels (-?\d+)/gm)].map((m) => ({ press: Number(m[1]), pixels: Number(m[2]) }));
    const marks = [
      ...readFileSync(trace, "utf8").trim().split("\n").filter(Boolean).map((l) => l.split(" ")).map(([hop, us]) => [hop, Number(us)]),
      ...(await page.execute(() => window.__corvane_key_marks())),
    ].sort((a, b) => a[1] - b[1]);
    await page.execute(() => window.__corvane_key_trace_off());
    const hops = [
      ["gtk-key", "X server to the window's key event (GTK, window process)"],
      ["page-keydown", "to the page's keydown (web process)"],
      ["page-input", "the terminal's key handler to its input"],
      ["host-write", "the bridge to the host's write command"],
      ["pty-written", "the pane's write thread into the terminal"],
      ["pty-read", "the shell's echo read back"],
      ["pump-send", "the pump's batch"],
      ["to-web-process", "to the window's message to the web process"],
      ["page-output", "into the page's channel"],
      ["parsed", "parsed by xterm.js"],
      ["rendered", "rendered by xterm.js"],
      ["next-frame", "the next animation frame"],
      ["window-drawn", "the window's view drawn (GTK, window process)"],
    ];
    const steps = hops.map(() => []);
    const totals = hops.map(() => []);
    const last = [];
    for (const [i, p] of presses.entries()) {
      if (p.pixels < 0) continue;
      const end = presses[i + 1]?.press ?? Infinity;
      let at = p.press;
      let ok = true;
      const times = [];
      for (const [hop] of hops) {
        // The page's clock reads whole milliseconds: 1 ms either way.
        const m = marks.find(([h, t]) => h === hop && t >= at - 1000 && t < end);
        if (!m) {
          ok = false;
          break;
        }
        times.push(m[1]);
        at = m[1];
      }
      if (!ok) continue;
      let prev = p.press;
      times.forEach((t, k) => {
        steps[k].push((t - prev) / 1000);
        totals[k].push((t - p.press) / 1000);
        prev = t;
      });
      last.push((p.pixels - prev) / 1000);
    }
    const n = last.length;
    console.log(`${title}, ${n} of ${presses.length} keys traced (ms, p50 and p90 of each hop; at: p50 since the press)`);
    console.log(`key path  ${"hop".padEnd(58)} ${"p50".padStart(6)} ${"p90".padStart(6)} ${"at".padStart(6)}`);
    const row = (label, v, at) =>
      console.log(`key path  ${label.padEnd(58)} ${pct(v, 0.5).toFixed(1).padStart(6)} ${pct(v, 0.9).toFixed(1).padStart(6)} ${at.padStart(6)}`);
    if (process.env.CORVANE_BENCH_DEBUG)
      for (const p of presses) console.log(`key path: press ${JSON.stringify(marks.filter(([, t]) => t >= p.press - 2000 && t < p.press + 100000).map(([h, t]) => [h, (t - p.press) / 1000]))} pixels ${(p.pixels - p.press) / 1000}`);
    if (n === 0) {
      const seen = {};
      for (const [hop] of marks) seen[hop] = (seen[hop] ?? 0) + 1;
      console.log(`key path: no keystroke traced through every hop; marks seen: ${JSON.stringify(seen)}`);
    } else {
      hops.forEach(([, label], k) => row(label, steps[k], pct(totals[k], 0.5).toFixed(1)));
      const pixels = presses.filter((p) => p.pixels >= 0).map((p) => (p.pixels - p.press) / 1000);
      row("painted, composited and on the screen (X)", last, pct(pixels, 0.5).toFixed(1));
    }
  }
  await keyPath("key path of a shell pane", pane.id, corvane, () => toPane("\x15clear\n"));

  if (!process.env.CORVANE_BENCH_NO_BUSY) {
    // Many busy panes: 12 agents printing, 9 in tabs out of sight and 3 beside
    // a fresh shell pane in its tab, which has the focus. Idle rounds pause
    // the agents (SIGSTOP), busy rounds let them run.
    const plugins = (fn, ...args) => page.execute(fn, ...args);
    const started = async (id) =>
      waitFor(() => page.execute((id) => window.__corvane_e2e.getState().panes[id]?.ptyId !== undefined, id), "a pane to start", 30000);
    for (let i = 0; i < BUSY - 3; i++) await started(await plugins(() => window.__corvane_e2e_terminal.plugins.new_pane({ agentId: "busy", where: "tab" })));
    const shell = await plugins(() => window.__corvane_e2e_terminal.plugins.new_pane({ where: "tab" }));
    await started(shell);
    for (const where of ["right", "down", "down"])
      await started(await plugins((id, where) => window.__corvane_e2e_terminal.plugins.new_pane({ agentId: "busy", where, targetPaneId: id }), shell, where));
    const shellPty = await page.execute((id) => window.__corvane_e2e_terminal.ptyId(id), shell);
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.focus_terminal(id), shell);
    await waitFor(() => page.execute((id) => window.__corvane_e2e.getState().focusedPaneId === id, shell), "the shell pane to take the focus");
    const agents = await waitFor(() => {
      const pids = readdirSync(work).filter((f) => f.startsWith("agent.")).map((f) => Number(f.slice(6)));
      return pids.length === BUSY ? pids : null;
    }, "the agents' pids");
    const signal = (sig) => agents.forEach((p) => process.kill(p, sig));
    const visible = await page.execute((id) => {
      const s = window.__corvane_e2e.getState();
      const tab = s.panes[id].tabId;
      return Object.values(s.panes).filter((p) => p.tabId === tab).map((p) => p.id);
    }, shell);
    const [pid] = programPids(home.home);
    const region = await promptRegion(page, shell, corvaneWin);
    const figures = { idle: { keys: [], frames: [], cores: [] }, busy: { keys: [], frames: [], cores: [], hidden: 0, shown: 0 } };
    for (let round = 0; round < ROUNDS; round++) {
      for (const mode of round % 2 === 0 ? ["busy", "idle"] : ["idle", "busy"]) {
        signal(mode === "busy" ? "SIGCONT" : "SIGSTOP");
        await page.executeAsync((ptyId, done) => window.__CORVANE_IPC__.invoke("pty_write", { id: ptyId, data: "\x15clear\n" }).then(done), shellPty);
        focus(corvaneWin);
        await sleep(1000);
        const f = figures[mode];
        await page.execute(() => window.__corvane_e2e_terminal.count_renders());
        const cpu = webCpuMs(pid);
        const t0 = Date.now();
        f.frames.push((await frames(page, SAMPLE_MS)).p95);
        f.cores.push((webCpuMs(pid) - cpu) / (Date.now() - t0));
        const counts = await page.execute(() => window.__corvane_e2e_terminal.render_counts());
        if (mode === "busy")
          for (const [id, n] of Object.entries(counts)) {
            if (visible.includes(id)) f.shown += n;
            else f.hidden += n;
          }
        f.keys.push(...keypixel(region, KEYS));
      }
    }
    signal("SIGCONT");
    await keyPath("key path under load: the focused shell pane beside the busy agents", shell, region, () =>
      page.executeAsync((ptyId, done) => window.__CORVANE_IPC__.invoke("pty_write", { id: ptyId, data: "\x15clear\n" }).then(done), shellPty),
    );
    const { idle, busy } = figures;
    const fr = (v) => `${median(v).toFixed(1)} ms (${spread(v)})`;
    console.log(`busy panes (${BUSY} agents at about 50 KB/s each, ${BUSY - 3} in hidden tabs), ${ROUNDS} interleaved rounds beside the same panes paused:`);
    console.log(`busy panes: frame time p95 ${fr(busy.frames)}, paused ${fr(idle.frames)} (goal <= 50 ms)`);
    console.log(
      `busy panes: key to pixels in the focused pane ${figure(busy.keys)}; paused ${figure(idle.keys)}; p50 difference ${(pct(busy.keys, 0.5) - pct(idle.keys, 0.5)).toFixed(0)} ms (goal <= 10)`,
    );
    console.log(`busy panes: web process ${median(busy.cores).toFixed(2)} cores (${spread(busy.cores)}), paused ${median(idle.cores).toFixed(2)} (goal <= 1.5)`);
    console.log(`busy panes: frames rendered by terminals out of sight ${busy.hidden} (goal 0), by the ${visible.length} in sight ${busy.shown}`);
  }
} finally {
  for (const c of children) if (c.exitCode === null) c.kill("SIGTERM");
  await app.close();
  await removeHome(home).catch(() => {});
  rmSync(work, { recursive: true, force: true });
}
process.exit(0);
