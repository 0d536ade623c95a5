// Pane throughput against the bare view: the same 64 MiB files (plain and
// colour text) cat through a shell pane of the program, and written by the
// same xterm.js in a bare web view with no host (wkbench), in interleaved
// pairs on one X server, DOM renderer on both sides. The pane is given the
// bare view's terminal: 120 x 40 cells and 1000 lines of scrollback (the
// emulator's cost per line grows with its scrollback: the bare view alone
// runs about a third slower with the pane's default 10000). Usage (under Xvfb):
// node bench/bare_throughput.mjs <tools folder> where the folder holds
// wkbench and its page with data/plain.txt and data/sgr.txt (bench/keys.sh
// builds them).
import { execFileSync } from "node:child_process";
import { statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { freshHome, launch, programPids, removeHome, waitFor } from "../e2e/lib.mjs";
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
async function sizePane(id) {
  const win = await waitFor(() => shownWindow(programPids(home.home)[0]), "the program's window");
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

const home = freshHome();
const settings = join(home.env.XDG_CONFIG_HOME, "Corvane");
writeSettings(settings, { webgl: false, scrollback: SCROLLBACK });
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");
const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;
try {
  const { id } = await shellPane(page);
  await sizePane(id);
  let n = 0;
  const messages = () => page.execute(() => window.__corvane_e2e_terminal.output_messages());
  // How the output reached the page in the last counted run of each file.
  const arrival = {};
  const pane = async (file) => {
    const path = join(data, `${file}.txt`);
    const before = (await messages()).count;
    const ms = await catInPane(page, id, path, `done-${++n}`);
    const after = await messages();
    arrival[file] = { count: after.count - before, largest: Math.max(...after.last) };
    return statSync(path).size / 1e6 / (ms / 1000);
  };
  for (const [file, label] of [["plain", "plain"], ["sgr", "colour"]]) {
    // One of each first, not counted: caches and the emulator's warm-up.
    await pane(file);
    bare(file);
    // The bare view also with WebKit's default compositing policy, which
    // the program leaves when it finds no GPU.
    const ours = [], theirs = [], ratios = [], defaults = [], defaultRatios = [];
    for (let i = 0; i < PAIRS; i++) {
      if (i % 2 === 0) {
        ours.push(await pane(file));
        theirs.push(bare(file));
        defaults.push(bare(file, "default"));
      } else {
        defaults.push(bare(file, "default"));
        theirs.push(bare(file));
        ours.push(await pane(file));
      }
      ratios.push(ours[i] / theirs[i]);
      defaultRatios.push(ours[i] / defaults[i]);
    }
    console.log(
      `throughput vs bare view, ${label} text, DOM renderer, ${COLS} x ${ROWS} cells and ${SCROLLBACK} lines of scrollback on both: pane ${median(ours).toFixed(1)} MB/s (${spread(ours)}), ` +
        `bare xterm.js view ${median(theirs).toFixed(1)} MB/s (${spread(theirs)}); ratio p50 ${median(ratios).toFixed(2)} ` +
        `(spread ${spread(ratios)}, ${PAIRS} interleaved pairs; goal >= 0.9)`,
    );
    const mb = statSync(join(data, `${file}.txt`)).size / 1e6;
    console.log(
      `throughput, ${label} text: ${mb.toFixed(0)} MB reached the page in ${arrival[file].count} messages ` +
        `(${((mb * 1e3) / arrival[file].count).toFixed(0)} kB on average), the largest of the last 50 ${(arrival[file].largest / 1024).toFixed(0)} KiB`,
    );
    console.log(
      `throughput vs bare view with WebKit's default compositing policy, ${label} text: bare view ${median(defaults).toFixed(1)} MB/s (${spread(defaults)}), ` +
        `with the policy without a GPU (never) ${median(theirs).toFixed(1)} MB/s; pane / default-policy bare view p50 ${median(defaultRatios).toFixed(2)} (spread ${spread(defaultRatios)}; goal >= 0.9)`,
    );
  }
} finally {
  await app.close();
  await removeHome(home).catch(() => {});
}
process.exit(0);
