// Pane throughput against the bare view: the same 64 MiB files (plain and
// colour text) cat through a shell pane of the program, and written by the
// same xterm.js in a bare web view with no host (wkbench), in interleaved
// pairs on one X server, DOM renderer on both sides. Usage (under Xvfb):
// node bench/bare_throughput.mjs <tools folder> where the folder holds
// wkbench and its page with data/plain.txt and data/sgr.txt (bench/keys.sh
// builds them).
import { execFileSync } from "node:child_process";
import { mkdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { freshHome, launch, removeHome } from "../e2e/lib.mjs";
import { catInPane, shellPane } from "./screen.mjs";
import { median, spread } from "./stats.mjs";

const tools = process.argv[2];
const PAIRS = Number(process.env.CORVANE_BENCH_PAIRS ?? 5);
const data = join(tools, "page", "data");

// The bare view's MB/s for one file.
function bare(file) {
  const out = execFileSync(join(tools, "wkbench"), [`renderer=dom&file=${file}&inflight=16`, "--hw=never", "--timeout=300"], {
    stdio: ["ignore", "pipe", "ignore"],
  }).toString();
  const r = JSON.parse(/^RESULT (.*)$/m.exec(out)[1]);
  return r.fileBytes / 1e6 / (r.writeMs / 1000);
}

const home = freshHome();
const settings = join(home.env.XDG_CONFIG_HOME, "Corvane");
mkdirSync(settings, { recursive: true });
writeFileSync(join(settings, "settings.json"), JSON.stringify({ settingsVersion: 3, onboarded: true, webgl: false }));
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");
const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;
try {
  const { id } = await shellPane(page);
  let n = 0;
  const pane = async (file) => {
    const path = join(data, `${file}.txt`);
    const ms = await catInPane(page, id, path, `done-${++n}`);
    return statSync(path).size / 1e6 / (ms / 1000);
  };
  for (const [file, label] of [["plain", "plain"], ["sgr", "colour"]]) {
    // One of each first, not counted: caches and the emulator's warm-up.
    await pane(file);
    bare(file);
    const ours = [], theirs = [], ratios = [];
    for (let i = 0; i < PAIRS; i++) {
      if (i % 2 === 0) {
        ours.push(await pane(file));
        theirs.push(bare(file));
      } else {
        theirs.push(bare(file));
        ours.push(await pane(file));
      }
      ratios.push(ours[i] / theirs[i]);
    }
    console.log(
      `throughput vs bare view, ${label} text, DOM renderer: pane ${median(ours).toFixed(1)} MB/s (${spread(ours)}), ` +
        `bare xterm.js view ${median(theirs).toFixed(1)} MB/s (${spread(theirs)}); ratio p50 ${median(ratios).toFixed(2)} ` +
        `(spread ${spread(ratios)}, ${PAIRS} interleaved pairs; goal >= 0.9)`,
    );
  }
} finally {
  await app.close();
  await removeHome(home).catch(() => {});
}
process.exit(0);
