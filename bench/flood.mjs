// Many panes flooding at once in the real window: 12, then 40 panes each
// printing `yes | head -c 500M` for a while (one beside the focused shell
// pane, the rest in tabs out of sight). Prints the web process's resident
// memory before the floods (the baseline), its peak, its readings over the
// flood (flat once the scrollbacks are full) and after it; the host's peak;
// key to pixels in the focused shell pane during the flood beside the same
// pane before it; and how soon every pane shows its last line once the
// floods end. Usage (under Xvfb): node bench/flood.mjs <tools folder>, the
// folder holding keypixel (bench/keys.sh builds it).
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { freshHome, launch, programPids, removeHome, waitFor, windowOf } from "../e2e/lib.mjs";
import { focus, keyFigure, keypixel as keypixelIn, pct, promptRegion, shellPane, sleep, treeOf, writeSettings } from "./screen.mjs";

const tools = process.argv[2];
const FLOOD_S = Number(process.env.CORVANE_BENCH_FLOOD_SECONDS ?? 40);
const KEYS = Number(process.env.CORVANE_BENCH_KEYS ?? 15);
const CASES = (process.env.CORVANE_BENCH_FLOOD_PANES ?? "12,40").split(",").map(Number);

// Resident memory in KiB of the host and of its web process.
function resident(hostPid) {
  const rss = (pid) => Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, "latin1"))?.[1] ?? 0);
  let web = 0;
  for (const pid of treeOf(hostPid)) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, "latin1").startsWith("WebKitWebProces")) web += rss(pid);
    } catch {}
  }
  return { host: rss(hostPid), web };
}
const mib = (kib) => (kib / 1024).toFixed(0);

async function run(panes) {
  const home = freshHome();
  writeSettings(join(home.env.XDG_CONFIG_HOME, "Corvane"), { webgl: false, ...JSON.parse(process.env.CORVANE_BENCH_SETTINGS ?? "{}") });
  writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");
  const app = await launch({ home, env: { SHELL: "/bin/bash" } });
  const { page } = app;
  try {
    await shellPane(page);
    const started = (id) => waitFor(() => page.execute((id) => (window.__corvane_e2e_terminal.ptyId(id) ? id : null), id), "a pane to start", 60000);
    const newPane = (o) => page.execute((o) => window.__corvane_e2e_terminal.plugins.new_pane(o), o);
    const floods = [];
    while (floods.length < panes - 1) floods.push(await started(await newPane({ where: "tab" })));
    // Last, the focused shell's tab, one flooding pane beside it.
    const shellId = await started(await newPane({ where: "tab" }));
    const shell = { id: shellId, ptyId: await page.execute((id) => window.__corvane_e2e_terminal.ptyId(id), shellId) };
    floods.unshift(await started(await newPane({ where: "right", targetPaneId: shell.id })));
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.focus_terminal(id), shell.id);
    await waitFor(() => page.execute((id) => window.__corvane_e2e.getState().focusedPaneId === id, shell.id), "the shell pane focused");
    for (const id of floods) await waitFor(() => page.execute((id) => window.__corvane_e2e_terminal.screen(id).some((l) => l.startsWith("$")), id), "every prompt", 60000);
    const win = await waitFor(() => windowOf(home), "the program's window");
    const [pid] = programPids(home.home);
    const clear = () => page.executeAsync((ptyId, done) => window.__CORVANE_IPC__.invoke("pty_write", { id: ptyId, data: "\x15clear\n" }).then(done), shell.ptyId);
    const keys = async () => {
      await clear();
      focus(win);
      await sleep(500);
      const region = await promptRegion(page, shell.id, win);
      return keypixelIn(tools, region, KEYS);
    };
    await sleep(2000);
    const before = resident(pid);
    const quietKeys = await keys();

    const t0 = Date.now();
    await Promise.all(
      floods.map((id, i) =>
        page.execute(
          (id, cmd) => window.__corvane_e2e_terminal.plugins.write_to_pane(id, cmd),
          id,
          `clear; timeout ${FLOOD_S} sh -c 'yes | head -c 500M'; echo; echo flood-end-$((${i}+1000))\n`,
        ),
      ),
    );
    let peak = { ...before };
    const readings = [];
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        const r = resident(pid);
        peak = { host: Math.max(peak.host, r.host), web: Math.max(peak.web, r.web) };
        const s = Math.round((Date.now() - t0) / 1000);
        if (s >= (readings.length + 1) * (FLOOD_S / 4)) readings.push(`${s} s ${mib(r.web)}`);
        await sleep(500);
      }
    })();
    await sleep((FLOOD_S * 1000) / 4);
    const floodKeys = await keys();
    await sleep(Math.max(0, t0 + FLOOD_S * 1000 - Date.now()));
    // The floods end: how soon every pane shows its last line.
    const ended = Date.now();
    const pending = new Set(floods.map((id, i) => [id, i]));
    await waitFor(
      async () => {
        for (const e of [...pending]) if (await page.execute((id, m) => window.__corvane_e2e_terminal.screen(id).some((l) => l.includes(m)), e[0], `flood-end-${e[1] + 1000}`)) pending.delete(e);
        return pending.size === 0;
      },
      "every pane's last line",
      120000,
      200,
    ).catch(() => {});
    const lastLines = (Date.now() - ended) / 1000;
    if (process.env.CORVANE_BENCH_DEBUG) console.log(`flood sizes ${JSON.stringify(await page.execute((ids) => ids.map((id) => window.__corvane_e2e_terminal.size(id)), floods))}`);
    await sleep(2000);
    sampling = false;
    await sampler;
    const after = resident(pid);
    const received = await page.execute(() => window.__corvane_e2e_terminal.bytes_received());
    const arrival = await page.execute(() => window.__corvane_e2e_terminal.output_messages());
    if (process.env.CORVANE_BENCH_DEBUG) {
      await sleep(45000);
      console.log(`flood ${panes} panes: web process 45 s after the last lines ${mib(resident(pid).web)} MiB`);
    }
    const label = `flood ${panes} panes (1 in sight beside the focused shell, ${panes - 1} in tabs), ${FLOOD_S} s`;
    console.log(
      `${label}: web process before ${mib(before.web)} MiB (baseline), peak ${mib(peak.web)} MiB, after ${mib(after.web)} MiB; over the flood ${readings.join(", ")} MiB ` +
        `(goal peak <= ${panes <= 12 ? 1024 : 2048} MiB, flat once the scrollbacks are full); ${(received / 1e6).toFixed(0)} MB reached the page ` +
        `in ${arrival.count} messages (${(received / 1e3 / arrival.count).toFixed(0)} kB on average, the largest of the last 50 ${(Math.max(...arrival.last) / 1024).toFixed(0)} KiB)`,
    );
    console.log(`${label}: host before ${mib(before.host)} MiB, peak ${mib(peak.host)} MiB, after ${mib(after.host)} MiB`);
    console.log(
      `${label}: key to pixels in the focused shell pane during the flood ${keyFigure(floodKeys)}; before it ${keyFigure(quietKeys)}; ` +
        `p50 difference ${(pct(floodKeys, 0.5) - pct(quietKeys, 0.5)).toFixed(0)} ms (goal p50 <= 50 ms)`,
    );
    console.log(
      `${label}: every pane's last line shown ${pending.size === 0 ? `${lastLines.toFixed(1)} s after the floods ended` : `by ${panes - pending.size} of ${panes} panes within ${lastLines.toFixed(0)} s`}`,
    );
  } finally {
    await app.close();
    await removeHome(home).catch(() => {});
  }
}

for (const n of CASES) await run(n);
process.exit(0);
