// Pane throughput against the bare view: the same 64 MiB files (plain and
// colour text) cat through a shell pane of the program, and written by the
// same xterm.js in a bare web view with no host (wkbench), in interleaved
// pairs on one X server, DOM renderer on both sides. The pane is given the
// bare view's terminal: 120 x 40 cells and 1000 lines of scrollback (the
// emulator's cost per line grows with its scrollback: the bare view alone
// runs about a third slower with the pane's default 10000). Prints how the
// output reached the page: in how many messages, the largest of the last 50.
// Usage (under Xvfb):
// node bench/bare_throughput.mjs <tools folder> where the folder holds
// wkbench and its page with data/plain.txt and data/sgr.txt (bench/keys.sh
// builds them).
import { execFileSync } from "node:child_process";
import { statSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { binary, freshHome, launch, programPids, removeHome, waitFor } from "../e2e/lib.mjs";
import { catInPane, geometry, shellPane, shownWindow, writeSettings, xdo } from "./screen.mjs";
import { median, spread } from "./stats.mjs";

const tools = process.argv[2];
const PAIRS = Number(process.env.CORVANE_BENCH_PAIRS ?? 7);
const data = join(tools, "page", "data");
// The bare view's terminal.
const COLS = 120;
const ROWS = 40;
const SCROLLBACK = 1000;

// The bare view's MB/s for one file.
function bare(file, hw = "never") {
  const out = execFileSync(join(tools, "wkbench"), [`renderer=dom&file=${file}&inflight=16`, `--hw=${hw}`, "--timeout=300"], {
    stdio: ["ignore", "pipe", "ignore"],
  }).toString();
  const r = JSON.parse(/^RESULT (.*)$/m.exec(out)[1]);
  return r.fileBytes / 1e6 / (r.writeMs / 1000);
}

// Resizes the program's window until the pane's terminal has COLS x ROWS
// cells: by the cells missing, then by half a cell where flooring to whole
// cells kept it one short or over.
async function sizePane({ page, home, program }, id) {
  const win = await waitFor(() => shownWindow(programPids(home.home, program)[0]), "the program's window");
  const size = () => page.execute((id) => window.__corvane_e2e_terminal.size(id), id);
  for (let i = 0; i < 6; i++) {
    const s = await size();
    if (s.cols === COLS && s.rows === ROWS) return;
    const cell = await page.execute((id) => window.__corvane_e2e_terminal.cell_rect(id), id);
    const step = (want, have, px) => (want - have) * px + Math.sign(want - have) * (i > 0 ? px / 2 : 0);
    const g = geometry(win);
    const w = Math.round(g.WIDTH + step(COLS, s.cols, cell.width));
    const h = Math.round(g.HEIGHT + step(ROWS, s.rows, cell.height));
    xdo("windowsize", "--sync", win, String(w), String(h));
    await waitFor(async () => {
      const now = await size();
      return now.cols !== s.cols || now.rows !== s.rows;
    }, "the pane's new size");
  }
  const s = await size();
  throw new Error(`the pane is ${s.cols} x ${s.rows} cells, not ${COLS} x ${ROWS}`);
}

// This build, and with CORVANE_BENCH_BEFORE=<corvane>[:<corvane>...] earlier
// builds beside it, taking turns in the same pairs. Each measured cat has a
// window of its own, started for it, after one cat not counted (caches and
// the emulator's warm-up): two windows open at once do not run alike.
const programs = [
  { name: "pane", program: binary },
  ...(process.env.CORVANE_BENCH_BEFORE ?? "").split(":").filter(Boolean).map((p, i) => ({ name: `pane of build before${i ? ` ${i + 1}` : ""}`, program: resolve(p) })),
];

async function start(p) {
  p.home = freshHome();
  writeSettings(join(p.home.env.XDG_CONFIG_HOME, "Corvane"), { webgl: false, scrollback: SCROLLBACK });
  writeFileSync(join(p.home.home, ".bashrc"), "PS1='$ '\n");
  p.app = await launch({ home: p.home, env: { SHELL: "/bin/bash" }, program: p.program });
  p.page = p.app.page;
  p.id = (await shellPane(p.page)).id;
  await sizePane(p, p.id);
  p.runs = 0;
}

async function stop(p) {
  await p.app?.close();
  if (p.home) await removeHome(p.home).catch(() => {});
  p.app = p.home = null;
}

const messages = (p) => p.page.execute(() => window.__corvane_e2e_terminal.output_messages());

// One cat of the file in the program's pane: MB/s, and how the output reached
// the page (messages, the largest of the last 50).
async function pane(p, file) {
  const path = join(data, `${file}.txt`);
  const before = (await messages(p)).count;
  const ms = await catInPane(p.page, p.id, path, `done-${++p.runs}`);
  const after = await messages(p);
  return { mbs: statSync(path).size / 1e6 / (ms / 1000), arrival: { count: after.count - before, largest: Math.max(...after.last) } };
}

async function measured(p, file) {
  await start(p);
  try {
    await pane(p, file);
    const { mbs, arrival } = await pane(p, file);
    p.arrivals.push(arrival);
    return mbs;
  } finally {
    await stop(p);
  }
}

try {
  for (const [file, label] of [["plain", "plain"], ["sgr", "colour"]]) {
    bare(file);
    // The bare view also with WebKit's default compositing policy, which
    // the program leaves when it finds no GPU.
    const ours = programs.map(() => []), theirs = [], defaults = [];
    for (const p of programs) p.arrivals = [];
    for (let i = 0; i < PAIRS; i++) {
      const order = i % 2 === 0 ? programs : [...programs].reverse();
      if (i % 2 === 0) {
        for (const p of order) ours[programs.indexOf(p)].push(await measured(p, file));
        theirs.push(bare(file));
        defaults.push(bare(file, "default"));
      } else {
        defaults.push(bare(file, "default"));
        theirs.push(bare(file));
        for (const p of order) ours[programs.indexOf(p)].push(await measured(p, file));
      }
    }
    const mb = statSync(join(data, `${file}.txt`)).size / 1e6;
    programs.forEach((p, k) => {
      const ratios = ours[k].map((v, i) => v / theirs[i]);
      const defaultRatios = ours[k].map((v, i) => v / defaults[i]);
      console.log(
        `throughput vs bare view, ${label} text, DOM renderer, ${COLS} x ${ROWS} cells and ${SCROLLBACK} lines of scrollback on both: ${p.name} ${median(ours[k]).toFixed(1)} MB/s (${spread(ours[k])}), ` +
          `bare xterm.js view ${median(theirs).toFixed(1)} MB/s (${spread(theirs)}); ratio p50 ${median(ratios).toFixed(2)} ` +
          `(spread ${spread(ratios)}, ${PAIRS} interleaved pairs; goal >= 0.9)`,
      );
      console.log(
        `throughput vs bare view with WebKit's default compositing policy, ${label} text: bare view ${median(defaults).toFixed(1)} MB/s (${spread(defaults)}), ` +
          `with the policy without a GPU (never) ${median(theirs).toFixed(1)} MB/s; ${p.name} / default-policy bare view p50 ${median(defaultRatios).toFixed(2)} (spread ${spread(defaultRatios)}; goal >= 0.9)`,
      );
      const counts = p.arrivals.map((a) => a.count);
      console.log(
        `throughput, ${label} text: ${p.name}: ${mb.toFixed(0)} MB reached the page in ${median(counts).toFixed(0)} messages (${Math.min(...counts)}..${Math.max(...counts)}; ` +
          `${((mb * 1e3) / median(counts)).toFixed(0)} kB on average), the largest of the last 50 ${(median(p.arrivals.map((a) => a.largest)) / 1024).toFixed(0)} KiB`,
      );
      if (k > 0) {
        const against = ours[k].map((v, i) => ours[0][i] / v);
        console.log(`throughput, ${label} text: this build / ${p.name.replace(/^pane of /, "")} p50 ${median(against).toFixed(2)} (spread ${spread(against)})`);
      }
    });
  }
} finally {
  for (const p of programs) await stop(p);
}
process.exit(0);
