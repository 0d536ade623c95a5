// Figures of the real program, each beside its baseline from the same run:
// - pane throughput (cat of a file) against the same bytes written straight
//   into the same terminal, plain and colour text, DOM and WebGL renderers,
//   in interleaved pairs with their spread;
// - key to echo, timed to the painted frame, against the same character
//   written straight into the terminal;
// - the bridge's round trip from the page for a real command against the
//   window layer's bare answer;
// - the channel's transport alone, through the web process extension against
//   fetch streams, with the web process's CPU time per MiB;
// - private memory (USS and PSS from smaps_rollup) of the whole process tree:
//   idle with one shell, per extra pane, after a 64 MiB cat against 10,000
//   lines of scrollback; and whether a software GL library is loaded while
//   WebGL is unused.
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { freshHome, launch, programPids, waitFor } from "../e2e/lib.mjs";
import { median, spread } from "./stats.mjs";
import { catInPane, treeOf, webCpuMs, writeSettings } from "./screen.mjs";

// Single throughput pairs swing by ±0.3 on this class of machine: five
// keep the median from following one of them.
const PAIRS = Number(process.env.CORVANE_BENCH_PAIRS ?? 5);
const MIB = Number(process.env.CORVANE_BENCH_MIB ?? 32);

// USS (private clean + dirty) and PSS of every process in the tree, in KiB.
function treeMemory(rootPid) {
  let uss = 0, pss = 0, count = 0;
  for (const pid of treeOf(rootPid)) {
    try {
      const t = readFileSync(`/proc/${pid}/smaps_rollup`, "latin1");
      const get = (k) => Number(new RegExp(`^${k}:\\s+(\\d+)`, "m").exec(t)?.[1] ?? 0);
      uss += get("Private_Clean") + get("Private_Dirty");
      pss += get("Pss");
      count++;
    } catch {}
  }
  return { uss, pss, count };
}

function softwareGl(rootPid) {
  const found = new Set();
  for (const pid of treeOf(rootPid)) {
    try {
      for (const line of readFileSync(`/proc/${pid}/maps`, "latin1").split("\n")) {
        const m = /\/(libLLVM[^/]*|swrast_dri\.so|[a-z0-9_]*_dri\.so|libgallium[^/]*|libvulkan_lvp\.so)$/.exec(line);
        if (m) found.add(m[1]);
      }
    } catch {}
  }
  return [...found];
}

// The tree's memory once it has stopped falling: two readings a second
// apart within 1 MiB, or the last of 30.
async function settled(rootPid) {
  let last = treeMemory(rootPid);
  for (let i = 0; i < 30; i++) {
    await sleep(1000);
    const now = treeMemory(rootPid);
    if (Math.abs(now.uss - last.uss) < 1024) return now;
    last = now;
  }
  return last;
}

const mb = (kib) => (kib / 1024).toFixed(1);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const home = freshHome();
const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
writeSettings(data, { webgl: false });
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");

// The files the pane cats: the same lines the page's baseline writes.
const plainLine = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghi\n";
let colourLine = "";
for (let i = 0; i < 16; i++) colourLine += `\x1b[38;5;${(i * 13) % 256}mword${i} `;
colourLine += "\x1b[0m\n";
const files = {};
for (const [kind, line] of [["plain", plainLine], ["colour", colourLine]]) {
  const chunk = line.repeat(Math.ceil(65536 / line.length));
  files[kind] = join(home.home, `${kind}.txt`);
  writeFileSync(files[kind], chunk.repeat(Math.ceil((MIB << 20) / chunk.length)));
}
const fileBytes = MIB << 20;

const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;
const term = (fn, ...args) => page.executeAsync(fn, ...args);

async function paneState() {
  return page.execute(() => {
    const s = window.__corvane_e2e?.getState();
    const t = window.__corvane_e2e_terminal;
    if (!s || !t || !s.ready) return null;
    const id = s.focusedPaneId;
    return id && t.ptyId(id) ? { id, ptyId: t.ptyId(id) } : null;
  });
}

const catThrough = (id, file, marker) => catInPane(page, id, file, marker);

try {
  const s = await waitFor(paneState, "a running shell pane", 30000);
  const [pid] = programPids(home.home);
  await sleep(3000);
  const idle = treeMemory(pid);
  const gl = softwareGl(pid);
  console.log(`memory idle, one shell: USS ${mb(idle.uss)} MiB, PSS ${mb(idle.pss)} MiB in ${idle.count} processes (goal USS <= 200 MiB)`);
  console.log(`memory software GL libraries loaded with WebGL unused: ${gl.length ? gl.join(", ") : "none"}`);

  // Per extra pane.
  const before = treeMemory(pid);
  const extra = 3;
  for (let i = 0; i < extra; i++) {
    await page.execute(() => window.__corvane_e2e_terminal.plugins.new_pane({ where: "tab" }));
  }
  await sleep(4000);
  const after = treeMemory(pid);
  console.log(`memory per extra pane: USS +${mb((after.uss - before.uss) / extra)} MiB, PSS +${mb((after.pss - before.pss) / extra)} MiB (goal <= 25 MiB)`);

  // Scrollback memory: 10,000 lines, then a 64 MiB cat, in one fresh pane,
  // before the throughput runs leave their own garbage behind.
  let n = 0;
  const previous = await waitFor(paneState, "the focused pane", 30000);
  await page.execute(() => window.__corvane_e2e_terminal.plugins.new_pane({ where: "tab" }));
  const fresh = await waitFor(async () => {
    const st = await paneState();
    return st && st.id !== previous.id ? st : null;
  }, "a fresh pane", 30000);
  writeFileSync(join(home.home, "lines.txt"), plainLine.repeat(10000));
  await catThrough(fresh.id, join(home.home, "lines.txt"), `lines-${++n}`);
  const lines = await settled(pid);
  const big = join(home.home, "big.txt");
  writeFileSync(big, plainLine.repeat(Math.ceil((64 << 20) / plainLine.length)));
  await catThrough(fresh.id, big, `big-${++n}`);
  const afterBig = await settled(pid);
  console.log(`memory after a 64 MiB cat: USS ${mb(afterBig.uss)} MiB against ${mb(lines.uss)} MiB with 10,000 lines of scrollback: +${mb(afterBig.uss - lines.uss)} MiB (PSS +${mb(afterBig.pss - lines.pss)}; goal <= 30 MiB)`);

  // Throughput pairs, DOM then WebGL. Both sides of a pair write into the
  // same terminal, so they share its renderer. Where WebGL is drawn in
  // software the page keeps panes on the DOM renderer; the pane is put on
  // WebGL for the measurement.
  const cur = await waitFor(paneState, "the focused pane", 30000);
  for (const renderer of ["DOM", "WebGL"]) {
    if (renderer === "WebGL") {
      const held = await page.execute((id) => window.__corvane_e2e_terminal.force_webgl(id, true), cur.id);
      const holders = await page.execute(() => window.__corvane_e2e_terminal.webgl_holders());
      if (!held || !holders.includes(cur.id)) {
        console.log("throughput WebGL: cannot be measured here (no WebGL context in this web view)");
        continue;
      }
      await sleep(500);
    }
    for (const kind of ["plain", "colour"]) {
      await catThrough(cur.id, files[kind], `warm-${++n}`); // warm-up
      const ratios = [], pane = [], alone = [], cpuRatios = [];
      const cpu = { pane: [], alone: [] };
      for (let i = 0; i < PAIRS; i++) {
        const order = i % 2 === 0 ? ["pane", "alone"] : ["alone", "pane"];
        for (const which of order) {
          const before = webCpuMs(pid);
          if (which === "pane") pane.push(await catThrough(cur.id, files[kind], `done-${++n}`));
          else alone.push(await term((id, bytes, colour, done) => window.__corvane_e2e_terminal.write_plain(id, bytes, colour).then(done), cur.id, fileBytes, kind === "colour"));
          cpu[which].push(webCpuMs(pid) - before);
        }
        ratios.push(alone[i] / pane[i]);
        cpuRatios.push(cpu.pane[i] / cpu.alone[i]);
      }
      const rate = (ms) => (MIB * 1.048576) / (median(ms) / 1000);
      console.log(
        `throughput ${renderer} ${kind}: pane ${rate(pane).toFixed(1)} MB/s, same terminal without host ${rate(alone).toFixed(1)} MB/s; ` +
          `ratio pane/alone p50 ${median(ratios).toFixed(2)} (spread ${spread(ratios)}, ${PAIRS} interleaved pairs; goal >= 0.9); ` +
          `web process CPU pane/alone p50 ${median(cpuRatios).toFixed(2)} (spread ${spread(cpuRatios)})`,
      );
    }
  }
  await page.execute((id) => window.__corvane_e2e_terminal.force_webgl(id, false), cur.id);
  await sleep(500);

  // Key to echo on the painted frame, against a straight write.
  await page.executeAsync((ptyId, done) => window.__CORVANE_IPC__.invoke("pty_write", { id: ptyId, data: "clear\n" }).then(done), cur.ptyId);
  await sleep(500);
  const echo = [], direct = [];
  for (let i = 0; i < 200; i++) {
    echo.push(await term((id, done) => window.__corvane_e2e_terminal.echo_latency(id, "x", true).then(done), cur.id));
    direct.push(
      await term((id, done) => window.__corvane_e2e_terminal.echo_direct(id, "y").then(done), cur.id),
    );
    if (i % 50 === 49) await page.executeAsync((ptyId, done) => window.__CORVANE_IPC__.invoke("pty_write", { id: ptyId, data: "\x15" }).then(done), cur.ptyId);
  }
  const pct = (v, p) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor(v.length * p))];
  console.log(`key to echo, painted: p50 ${pct(echo, 0.5).toFixed(1)} ms, p99 ${pct(echo, 0.99).toFixed(1)} ms (200 keys); baseline write to painted frame without host p50 ${pct(direct, 0.5).toFixed(1)} ms, p99 ${pct(direct, 0.99).toFixed(1)} ms`);

  // The bridge's round trip from the page.
  const rt = await term((done) => {
    const hub = window.__CORVANE_IPC__;
    const run = async (cmd, args, n) => {
      const t0 = performance.now();
      for (let i = 0; i < n; i++) await hub.invoke(cmd, args).catch(() => undefined);
      return ((performance.now() - t0) * 1000) / n;
    };
    (async () => {
      const real = [], bare = [];
      for (let i = 0; i < 4; i++) {
        real.push(await run("clipboard_is_sensitive", { text: "hello" }, 250));
        bare.push(await run("plugin:no-such|nothing", {}, 250));
      }
      done({ real, bare });
    })();
  });
  const ratio = rt.real.map((r, i) => r / rt.bare[i]);
  console.log(`bridge round trip from the page: command ${median(rt.real).toFixed(0)} us, bare answer of the window layer ${median(rt.bare).toFixed(0)} us; ratio p50 ${median(ratio).toFixed(2)} (spread ${spread(ratio)})`);

  // The channel's transport alone: 64 MiB in 64 KiB messages into a page
  // handler that keeps nothing, through the web process extension here and
  // as fetch streams in a second program without it, in interleaved pairs.
  const otherHome = freshHome();
  // A profile of its own, so that it runs beside the first program.
  const other = await launch({ home: otherHome, env: { CORVANE_E2E_NO_WEB_EXTENSION: "1", CORVANE_PROFILE: "streams" } });
  try {
    await waitFor(() => other.page.execute(() => document.readyState === "complete"), "the second program's page", 30000);
    const burst = async (target, rootPid) => {
      const cpu = webCpuMs(rootPid);
      const ms = await target.executeAsync((done) => {
        const hub = window.__CORVANE_IPC__;
        const t0 = performance.now();
        const id = hub.registerChannel({
          message() {},
          end() {
            hub.unregisterChannel(id);
            done(performance.now() - t0);
          },
        });
        hub.invoke("e2e_channel_burst", { onData: `__CHANNEL__:${id}`, count: 1024, size: 65536 });
      });
      return { ms, cpu: webCpuMs(rootPid) - cpu };
    };
    const [otherPid] = programPids(otherHome.home);
    const ext = [], str = [];
    for (let i = 0; i < PAIRS; i++) {
      if (i % 2 === 0) {
        ext.push(await burst(page, pid));
        str.push(await burst(other.page, otherPid));
      } else {
        str.push(await burst(other.page, otherPid));
        ext.push(await burst(page, pid));
      }
    }
    const path = (await page.executeAsync((done) => window.__CORVANE_IPC__.invoke("e2e_channel_path").then(done, () => done({})))) ?? {};
    const rate = (v) => (64 / (median(v.map((r) => r.ms)) / 1000)).toFixed(0);
    const cpuPerMiB = (v) => (median(v.map((r) => r.cpu)) / 64).toFixed(1);
    const ratios = ext.map((r, i) => str[i].ms / r.ms);
    console.log(
      `channel transport, 64 MiB in 64 KiB messages (${path.messages > 0 ? "extension in use" : "extension NOT in use"}): ` +
        `extension ${rate(ext)} MiB/s, web process CPU ${cpuPerMiB(ext)} ms/MiB; fetch streams ${rate(str)} MiB/s, ${cpuPerMiB(str)} ms/MiB; ` +
        `speed ratio p50 ${median(ratios).toFixed(2)} (spread ${spread(ratios)}, ${PAIRS} interleaved pairs)`,
    );
  } finally {
    await other.close();
    otherHome.remove();
  }
} finally {
  await app.close();
  home.remove();
}
process.exit(0);
