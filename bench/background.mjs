// 40 MB through a pane with the window shown, then with it minimised, in
// interleaved rounds: the page keeps draining while hidden. Prints both times
// and their ratio with its spread.
import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { call, freshHome, launch, waitFor } from "../e2e/lib.mjs";
import { writeSettings } from "./screen.mjs";
import { median, ratioText } from "./stats.mjs";

const home = freshHome();
const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
writeSettings(data, { webgl: false });
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");
const line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghi\n";
const total = 40e6;
const big = join(home.home, "big.txt");
writeFileSync(big, line.repeat(Math.ceil(total / line.length)));

const app = await launch({ home, env: { SHELL: "/bin/bash" } });
try {
  const { page } = app;
  const ptyId = await waitFor(
    () =>
      page.execute(() => {
        const s = window.__corvane_e2e?.getState();
        const t = window.__corvane_e2e_terminal;
        return s?.ready && t && s.focusedPaneId ? t.ptyId(s.focusedPaneId) : null;
      }),
    "a running pane",
    30000,
  );
  const run = async (tag) => {
    const done = join(home.home, `done-${tag}`);
    const started = Date.now();
    await call(page, "pty_write", { id: ptyId, data: `cat ${big}; touch ${done}\n` });
    await waitFor(() => existsSync(done), `the cat (${tag})`, 300000, 20);
    return (Date.now() - started) / 1000;
  };
  const ROUNDS = Number(process.env.CORVANE_BENCH_PAIRS || 3);
  let how = "minimised";
  let windows = [];
  const visibility = () => page.execute(() => document.visibilityState);
  const hide = async () => {
    await call(page, "plugin:window|minimize");
    const minimised = await waitFor(async () => (await call(page, "plugin:window|is_minimized")).value, "minimise", 2000).catch(() => false);
    if (!minimised) {
      // No window manager to minimise it (plain Xvfb): take the window off the
      // screen instead, which hides the page the same way.
      windows = execFileSync("xdotool", ["search", "--name", "^Corvane$"]).toString().trim().split("\n");
      for (const id of windows) execFileSync("xdotool", ["windowunmap", id]);
      how = "unmapped (no window manager)";
    }
    return waitFor(async () => ((await visibility()) === "hidden" ? "hidden" : null), "the page to be hidden", 5000).catch(() => "visible");
  };
  const show = async () => {
    for (const id of windows) execFileSync("xdotool", ["windowmap", id]);
    windows = [];
    await call(page, "plugin:window|set_focus");
    await waitFor(async () => (await visibility()) === "visible", "the page to be shown", 5000).catch(() => {});
  };
  const shown = [], hidden = [];
  let seen = "visible";
  for (let round = 0; round < ROUNDS; round++) {
    shown.push(await run(`shown-${round}`));
    seen = await hide();
    hidden.push(await run(`hidden-${round}`));
    await show();
  }
  const rate = (s) => (total / 1e6 / s).toFixed(1);
  const ratios = hidden.map((h, i) => h / shown[i]);
  console.log(`figure: 40 MB through a pane, window shown: ${median(shown).toFixed(1)} s (${rate(median(shown))} MB/s)`);
  console.log(`figure: 40 MB through a pane, window ${how}, page ${seen}: ${median(hidden).toFixed(1)} s (${rate(median(hidden))} MB/s)`);
  console.log(
    `figure: hidden/shown time ratio ${ratioText(ratios)}`,
  );
} finally {
  await app.close();
  home.remove();
}
process.exit(0);
