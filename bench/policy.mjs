// Compositing without a GPU: the program as it runs there (policy NEVER)
// beside the same program with WebKit's default policy, in the same run:
// pane throughput (a cat of plain text, in interleaved rounds) and idle CPU
// of the whole process tree with one shell pane. Key to pixels during a
// flood under each policy: CORVANE_BENCH_COMPOSITING=default bench/flood.mjs.
// The bare view's figures under both policies: bench/bare_throughput.mjs.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { freshHome, launch, programPids, removeHome } from "../e2e/lib.mjs";
import { catInPane, shellPane, sleep, treeOf, writeSettings } from "./screen.mjs";
import { median, spread } from "./stats.mjs";

const ROUNDS = Number(process.env.CORVANE_BENCH_PAIRS ?? 3);
const MIB = Number(process.env.CORVANE_BENCH_MIB ?? 16);
const IDLE_MS = 8000;

function treeCpuMs(rootPid) {
  let ticks = 0;
  for (const p of treeOf(rootPid)) {
    try {
      const f = readFileSync(`/proc/${p}/stat`, "latin1");
      const v = f.slice(f.lastIndexOf(")") + 2).split(" ");
      ticks += Number(v[11]) + Number(v[12]);
    } catch {}
  }
  return ticks * 10;
}

const line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghi\n";
const runs = { never: { rates: [], idle: [] }, default: { rates: [], idle: [] } };

// One window at a time (a second would hand its start over to the first):
// a fresh program per policy and round.
async function measure(policy, n) {
  const home = freshHome();
  writeSettings(join(home.env.XDG_CONFIG_HOME, "Corvane"), { webgl: false });
  writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");
  const file = join(home.home, "plain.txt");
  writeFileSync(file, line.repeat(Math.ceil((MIB << 20) / line.length)));
  const env = { SHELL: "/bin/bash", ...(policy === "default" ? { CORVANE_BENCH_COMPOSITING: "default" } : {}) };
  const app = await launch({ home, env });
  try {
    const pane = await shellPane(app.page);
    await catInPane(app.page, pane.id, file, `warm-${n}`);
    const ms = await catInPane(app.page, pane.id, file, `done-${n}`);
    runs[policy].rates.push((MIB * 1.048576) / (ms / 1000));
    await app.page.execute((id) => window.__corvane_e2e_terminal.plugins.write_to_pane(id, "clear\n"), pane.id);
    await sleep(3000);
    const [pid] = programPids(home.home);
    const cpu = treeCpuMs(pid);
    const t0 = Date.now();
    await sleep(IDLE_MS);
    runs[policy].idle.push((treeCpuMs(pid) - cpu) / (Date.now() - t0));
  } finally {
    await app.close();
    await removeHome(home).catch(() => {});
  }
}

let n = 0;
for (let round = 0; round < ROUNDS; round++)
  for (const policy of round % 2 === 0 ? ["never", "default"] : ["default", "never"]) await measure(policy, ++n);
for (const [policy, r] of Object.entries(runs))
  console.log(
    `compositing policy ${policy}: pane throughput ${median(r.rates).toFixed(1)} MB/s (${spread(r.rates)}), idle CPU of the tree ${(median(r.idle) * 100).toFixed(1)}% of a core (${spread(r.idle.map((v) => v * 100))})`,
  );
console.log(
  `compositing policy: default / never throughput ${(median(runs.default.rates) / median(runs.never.rates)).toFixed(2)}, idle CPU ${(median(runs.default.idle) / Math.max(1e-6, median(runs.never.idle))).toFixed(2)}; ${ROUNDS} interleaved rounds of ${MIB} MiB`,
);
process.exit(0);
