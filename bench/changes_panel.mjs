// The Changes panel in the real window: from the moment its git_changes
// answer reaches the page to the frame after its rows are drawn, on a
// 20,000-file repository with 600 changed files, beside the same figure on a
// one-file repository and beside git status on the big one, in interleaved
// rounds (goal: <= 300 ms), with the longest frame gap while it opens (goal:
// no stall over 100 ms), split into the frames before its data (the panel
// drawn, the terminals narrowed to make room) and those after (its rows).
// git_changes asked from the idle page is set beside its two git commands run
// side by side (goal: <= 1.2x).
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { freshHome, launch, openRepoSpace, removeHome, seedSettings, waitFor } from "../e2e/lib.mjs";
import { median, ratioText, spread } from "./stats.mjs";

const ROUNDS = Number(process.env.CORVANE_BENCH_ROUNDS ?? 7);

const git = (cwd, ...args) => execFileSync("git", ["-C", cwd, ...args], { stdio: ["ignore", "pipe", "pipe"] });
function makeRepo(name, write) {
  const dir = join(mkdtempSync(join(tmpdir(), "corvane-bench-repo-")), name);
  mkdirSync(dir);
  git(dir, "init", "-q", "-b", "main");
  write(dir);
  git(dir, "add", "-A");
  git(dir, "-c", "user.name=b", "-c", "user.email=b@example.invalid", "commit", "-q", "-m", "start");
  return dir;
}
const big = makeRepo("big", (dir) => {
  for (let d = 0; d < 200; d++) {
    mkdirSync(join(dir, `d${d}`));
    for (let f = 0; f < 100; f++) writeFileSync(join(dir, `d${d}`, `f${f}.txt`), `line ${f}\n`);
  }
});
for (let d = 0; d < 200; d++)
  for (let f = 0; f < 3; f++) writeFileSync(join(big, `d${d}`, `f${f}.txt`), `line ${f}\nmore\n`);
const small = makeRepo("small", (dir) => writeFileSync(join(dir, "x.txt"), "x\n"));
writeFileSync(join(small, "x.txt"), "y\n");

const home = freshHome();
seedSettings(home);
const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;

// Opens the panel; answers ms from the git_changes answer's arrival to the
// frame after the one that drew the first rows of a list of `rows`, the
// answer's round trip, and the longest gap between frames until then.
const openPanel = (rows) =>
  page.executeAsync((rows, done) => {
    const marks = window.__bench_marks;
    marks.answered = null;
    const asked = performance.now();
    let drawnAt = null;
    let last = asked;
    let stall = 0;
    let before = 0;
    const frame = (now) => {
      stall = Math.max(stall, now - last);
      if (marks.answered === null || last < marks.answered) before = Math.max(before, now - last);
      last = now;
      if (drawnAt !== null) return done({ paint: now - marks.answered, answer: marks.answered - asked, stall, before });
      const list = document.querySelector(".change-list");
      if (list && Number(list.dataset.count) === rows && list.querySelector(".change-row") && marks.answered !== null) drawnAt = now;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    window.__corvane_e2e.set_ui({ changes: true });
  }, rows);

async function closePanel() {
  await page.execute(() => window.__corvane_e2e.set_ui({ changes: false }));
  await waitFor(() => page.execute(() => !document.querySelector(".changes-panel")), "the panel to close");
}

try {
  await waitFor(() => page.execute(() => window.__corvane_e2e?.getState().ready), "the page", 30000);
  // The moment each git_changes answer reaches the page, taken before the
  // page's own handlers run.
  const hooked = await page.execute(() => {
    const handler = window.webkit.messageHandlers.corvane;
    const post = handler.postMessage.bind(handler);
    window.__bench_marks = { answered: null };
    handler.postMessage = (text) => {
      const answer = post(text);
      if (text.startsWith('{"cmd":"git_changes"')) answer.then(() => (window.__bench_marks.answered = performance.now()));
      return answer;
    };
    return window.webkit.messageHandlers.corvane === handler;
  });
  if (!hooked) throw new Error("the bridge's handler cannot be observed");
  const figures = { big: [], small: [], bigAnswer: [], smallAnswer: [], bigStall: [], smallStall: [], bigBefore: [], smallBefore: [], status: [], idle: [], commands: [] };
  const load = [loadavg()[0]];
  const run = (args) =>
    new Promise((done) => {
      const child = spawn("git", ["--no-optional-locks", "-C", big, ...args], { stdio: ["ignore", "pipe", "ignore"] });
      child.stdout.resume();
      child.on("exit", done);
    });
  for (let i = 0; i < ROUNDS; i++) {
    for (const [key, dir, rows] of [["big", big, 600], ["small", small, 1]]) {
      await openRepoSpace(page, dir);
      const r = await openPanel(rows);
      figures[key].push(r.paint);
      figures[`${key}Answer`].push(r.answer);
      figures[`${key}Stall`].push(r.stall);
      figures[`${key}Before`].push(r.before);
      await closePanel();
    }
    const t0 = performance.now();
    git(big, "status", "--porcelain=v1", "-z", "-uall");
    figures.status.push(performance.now() - t0);
    // The same git work as git_changes does, its two commands side by side,
    // leaving the index as they find it as git_changes does.
    const t1 = performance.now();
    await Promise.all([run(["status", "--porcelain=v1", "-z", "-uall"]), run(["diff", "HEAD", "--numstat", "-z", "--no-ext-diff", "--no-textconv"])]);
    figures.commands.push(performance.now() - t1);
    figures.idle.push(await page.executeAsync((big, done) => {
      const t = performance.now();
      window.__CORVANE_IPC__.invoke("git_changes", { path: big }).then(() => done(performance.now() - t));
    }, big));
  }
  load.push(loadavg()[0]);
  const ms = (v) => `${median(v).toFixed(0)} ms (spread ${spread(v.map((x) => Math.round(x)))} over ${v.length} rounds)`;
  console.log(`changes panel first rows after its data, 20,000 files / 600 changed: ${ms(figures.big)} (goal <= 300 ms)`);
  console.log(`changes panel first rows after its data, 1 file / 1 changed: ${ms(figures.small)}`);
  console.log(`changes panel longest frame gap while opening: 20,000 files ${ms(figures.bigStall)}; 1 file ${ms(figures.smallStall)} (goal <= 100 ms)`);
  console.log(`changes panel longest frame gap before its data (panel drawn, terminals narrowed): 20,000 files ${ms(figures.bigBefore)}; 1 file ${ms(figures.smallBefore)}`);
  const ratios = figures.idle.map((v, i) => v / figures.commands[i]);
  console.log(`changes panel git_changes from the idle page, 20,000 files: ${ms(figures.idle)}; its two git commands side by side ${ms(figures.commands)}; ratio ${ratioText(ratios)} (goal <= 1.2)`);
  console.log(`changes panel machine load (1 min) at start and end: ${load.map((l) => l.toFixed(1)).join(", ")}`);
  console.log(`changes panel git_changes round trip from the page: 20,000 files ${ms(figures.bigAnswer)}; 1 file ${ms(figures.smallAnswer)}; git status alone on 20,000 files ${ms(figures.status)}`);
} finally {
  await app.close();
  await removeHome(home);
  rmSync(join(big, ".."), { recursive: true, force: true });
  rmSync(join(small, ".."), { recursive: true, force: true });
}
process.exit(0);
