// Page frame time with the Overview open on 12 agent panes, each printing
// 200 lines per second: the 95th percentile of requestAnimationFrame gaps,
// beside the same panes printing with the Overview closed, in interleaved
// rounds.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freshHome, launch, programPids, removeHome, waitFor } from "../e2e/lib.mjs";
import { median, ratioText } from "./stats.mjs";
import { frames, writeSettings } from "./screen.mjs";

const AGENTS = 12;
const SAMPLE_MS = 4000;
const ROUNDS = Number(process.env.CORVANE_BENCH_PAIRS || 3);

const work = mkdtempSync(join(tmpdir(), "corvane-bench-overview-"));
// 20 lines every 100 ms, from one process that never forks.
const agent = join(work, "chatty-agent.sh");
writeFileSync(
  agent,
  `exec perl -e '$|=1; my $n=0; while (1) { for my $i (0..19) { $n++; print "line $n of a busy agent: compiling module $i\\n"; } select(undef, undef, undef, 0.1); }'\n`,
);
const home = freshHome();
const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
writeSettings(data, { customAgents: [{ id: "chatty", name: "Chatty", command: `sh ${agent}` }] });

// The window with the keyboard focus, as a user's would be: WebKit draws an
// unfocused window's frames far less often.
function focusWindow() {
  for (const pid of programPids(home.home)) {
    try {
      const win = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)]).toString().trim().split("\n")[0];
      if (win) return execFileSync("xdotool", ["windowfocus", "--sync", win]), true;
    } catch {
      // not this process
    }
  }
  return false;
}

const app = await launch({ home });
try {
  const { page } = app;
  await waitFor(() => page.execute(() => window.__corvane_e2e?.getState().ready && window.__corvane_e2e_terminal !== undefined), "the page", 30000);
  await waitFor(focusWindow, "the window to take the focus", 30000);
  // A freshly shown window takes a moment before it draws at its own pace.
  await frames(page, 3000);
  const f = (r) => `p95 ${r.p95.toFixed(1)} ms, p50 ${r.p50.toFixed(1)} ms, max ${r.max.toFixed(1)} ms over ${r.n} frames`;
  const quiet = await frames(page, SAMPLE_MS);
  console.log(`baseline frame time, no agents: ${f(quiet)}`);
  for (let i = 0; i < AGENTS; i++) {
    const id = await page.execute(() => window.__corvane_e2e_terminal.plugins.new_pane({ agentId: "chatty", where: "tab" }));
    await waitFor(() => page.execute((id) => window.__corvane_e2e.getState().panes[id]?.ptyId !== undefined, id), "an agent to start", 30000);
  }
  const closed = [], open = [];
  let lines = 0;
  for (let round = 0; round < ROUNDS; round++) {
    await page.execute(() => window.__corvane_e2e.set_ui({ overview: false }));
    await waitFor(() => page.execute(() => document.querySelectorAll(".ov-card").length === 0), "the Overview to close");
    closed.push(await frames(page, SAMPLE_MS));
    await page.execute(() => window.__corvane_e2e.set_ui({ overview: true }));
    await waitFor(() => page.execute((n) => document.querySelectorAll(".ov-card").length === n, AGENTS), "the Overview cards");
    open.push(await frames(page, SAMPLE_MS));
    lines = await page.execute(() => document.querySelector(".ov-card .ov-screen")?.textContent.split("\n").length ?? 0);
  }
  const summary = (runs) => ({
    n: runs.reduce((sum, r) => sum + r.n, 0),
    p50: median(runs.map((r) => r.p50)),
    p95: median(runs.map((r) => r.p95)),
    max: Math.max(...runs.map((r) => r.max)),
  });
  const ratios = open.map((r, i) => r.p95 / closed[i].p95);
  console.log(`baseline frame time, ${AGENTS} agents printing 200 lines/s, Overview closed: ${f(summary(closed))}`);
  console.log(`frame time, ${AGENTS} agents printing 200 lines/s, Overview open (${lines} lines per card): ${f(summary(open))}`);
  console.log(
    `ratio p95 open/closed: ${ratioText(ratios)}`,
  );
} finally {
  await app.close();
  await removeHome(home).catch(() => {});
  rmSync(work, { recursive: true, force: true });
}
process.exit(0);
