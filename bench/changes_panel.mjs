// The Changes panel in the real window: from the moment its git_changes
// answer reaches the page to the frame after its rows are drawn, on a
// 20,000-file repository with 600 changed files, beside the same figure on a
// one-file repository and beside git status on the big one, in interleaved
// rounds (goal: <= 300 ms), with the longest frame gap while it opens (goal:
// no stall over 100 ms), split into the frames before its data (the panel
// drawn, the terminals narrowed to make room) and those after (its rows).
// git_changes asked from the idle page is set beside its two git commands run
// side by side (goal: <= 1.2x).
// Fast wheel scrolling through the 600 rows: the longest time the list's box
// is not covered by drawn rows (goal: no blank frame).
// Big diffs: a tracked 50 MB file with every line changed and an untracked
// 1 MB file of one line, each selected in the list: the longest frame gap
// until its diff is drawn (goal: <= 100 ms), the slowest answer of a host
// call asked every 200 ms meanwhile, and the host's and the web process's
// resident memory after, beside before (goal: within 50 MB).
import { execFileSync, spawn } from "node:child_process";
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { centreOf, freshHome, launch, openRepoSpace, programPids, removeHome, seedSettings, waitFor, windowOf } from "../e2e/lib.mjs";
import { treeOf } from "./screen.mjs";
import { median, ratioText, spread } from "./stats.mjs";

const ROUNDS = Number(process.env.CORVANE_BENCH_ROUNDS ?? 7);
const BIG_ROUNDS = Number(process.env.CORVANE_BENCH_BIG_DIFF_ROUNDS ?? 3);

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
// About 50 MB of lines, each one of them different in `word`'s version.
function writeLines(file, word) {
  const fd = openSync(file, "w");
  const lines = [];
  for (let i = 0; i < 1_000_000; i++) {
    lines.push(`${word} ${i} of a big file that an agent rewrote\n`);
    if (lines.length === 10_000) writeSync(fd, lines.splice(0).join(""));
  }
  writeSync(fd, lines.join(""));
  closeSync(fd);
}
const huge = makeRepo("huge", (dir) => writeLines(join(dir, "big.txt"), "line"));
writeLines(join(huge, "big.txt"), "changed");
writeFileSync(join(huge, "oneline.json"), JSON.stringify({ data: "x".repeat(1 << 20) }));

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

// Real wheel turns over the 600-row list, fast; answers the longest time the
// list's box showed no drawn row in some part of it.
async function wheelBlank() {
  const out = [];
  await openRepoSpace(page, big);
  await page.execute(() => window.__corvane_e2e.set_ui({ changes: true }));
  await waitFor(() => page.execute(() => document.querySelector(".change-list")?.dataset.count === "600"), "the 600 rows");
  const win = await waitFor(() => windowOf(home), "the program's window");
  const at = await centreOf(page, ".change-list");
  execFileSync("xdotool", ["windowfocus", "--sync", win, "mousemove", "--window", win, String(at.x), String(at.y)], { stdio: "pipe" });
  for (let i = 0; i < ROUNDS; i++) {
    for (const button of ["5", "4"]) {
      await page.execute(() => {
        const list = document.querySelector(".change-list");
        const m = (window.__bench_blank = { blank: 0, since: null, stop: false });
        const frame = (now) => {
          const box = list.getBoundingClientRect();
          const rows = list.querySelectorAll(".change-row");
          const top = rows.length ? rows[0].getBoundingClientRect().top : Infinity;
          const bottom = rows.length ? rows[rows.length - 1].getBoundingClientRect().bottom : -Infinity;
          const covered = top <= box.top + 1 && (bottom >= box.bottom - 1 || list.scrollTop + list.clientHeight >= list.scrollHeight - 1);
          if (!covered && m.since === null) m.since = now;
          if (covered && m.since !== null) (m.blank = Math.max(m.blank, now - m.since)), (m.since = null);
          if (!m.stop) requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      });
      execFileSync("xdotool", ["click", "--repeat", "80", "--delay", "1", button], { stdio: "pipe" });
      // The list settles: a few frames after the last turn.
      await new Promise((r) => setTimeout(r, 600));
      out.push(await page.execute(() => ((window.__bench_blank.stop = true), window.__bench_blank.blank)));
    }
  }
  await closePanel();
  return out;
}

// Resident memory in KiB of the host and of its web process.
function resident() {
  const rss = (pid) => Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, "latin1"))?.[1] ?? 0);
  const host = programPids(home.home).find((pid) => readFileSync(`/proc/${pid}/comm`, "latin1").trim() === "corvane");
  let web = 0;
  for (const pid of treeOf(host)) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, "latin1").startsWith("WebKitWebProces")) web += rss(pid);
    } catch {}
  }
  return { host: rss(host), web };
}
const mib = (kib) => (kib / 1024).toFixed(0);

async function bigDiffs() {
  const figures = { hugeStall: [], hugeShown: [], hugePoll: [], onelineStall: [], onelineShown: [], onelinePoll: [] };
  await openRepoSpace(page, huge);
  await page.execute(() => window.__corvane_e2e.set_ui({ changes: true }));
  await waitFor(() => page.execute(() => document.querySelector(".change-list")?.dataset.count === "2"), "the two big changes", 60000);
  await new Promise((r) => setTimeout(r, 2000));
  const before = resident();
  const peak = { ...before };
  const watch = setInterval(() => {
    const now = resident();
    peak.host = Math.max(peak.host, now.host);
    peak.web = Math.max(peak.web, now.web);
  }, 250);
  try {
    for (let i = 0; i < BIG_ROUNDS; i++) {
      for (const [key, file] of [["huge", "big.txt"], ["oneline", "oneline.json"]]) {
        const r = await page.executeAsync((file, huge, done) => {
          const t0 = performance.now();
          let last = t0;
          let stall = 0;
          let shown = null;
          let poll = 0;
          let polling = true;
          const ask = () => {
            if (!polling) return;
            const t = performance.now();
            window.__CORVANE_IPC__.invoke("path_exists", { path: huge }).then(() => {
              poll = Math.max(poll, performance.now() - t);
              setTimeout(ask, 200);
            });
          };
          ask();
          const frame = (now) => {
            stall = Math.max(stall, now - last);
            last = now;
            const line = document.querySelector(".diff-view .diff-line");
            if (shown === null && line && line.textContent.trim() !== "") shown = now;
            // A few frames after the diff is drawn count too.
            if (shown !== null && now - shown > 300) {
              polling = false;
              return done({ stall, shown: shown - t0, poll });
            }
            requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
          [...document.querySelectorAll(".change-row")].find((b) => b.dataset.path === file).click();
        }, file, huge);
        figures[`${key}Stall`].push(r.stall);
        figures[`${key}Shown`].push(r.shown);
        figures[`${key}Poll`].push(r.poll);
        await page.execute(() => document.querySelector(".change-row.selected")?.click());
        await waitFor(() => page.execute(() => !document.querySelector(".diff-view")), "the diff to close");
      }
    }
    await new Promise((r) => setTimeout(r, 3000));
  } finally {
    clearInterval(watch);
  }
  const after = resident();
  await closePanel();
  return { ...figures, memory: { before, after, peak } };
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
  figures.blank = await wheelBlank();
  Object.assign(figures, await bigDiffs());
  load.push(loadavg()[0]);
  const ms = (v) => `${median(v).toFixed(0)} ms (spread ${spread(v.map((x) => Math.round(x)))} over ${v.length} rounds)`;
  console.log(`changes panel first rows after its data, 20,000 files / 600 changed: ${ms(figures.big)} (goal <= 300 ms)`);
  console.log(`changes panel first rows after its data, 1 file / 1 changed: ${ms(figures.small)}`);
  console.log(`changes panel longest frame gap while opening: 20,000 files ${ms(figures.bigStall)}; 1 file ${ms(figures.smallStall)} (goal <= 100 ms)`);
  console.log(`changes panel longest frame gap before its data (panel drawn, terminals narrowed): 20,000 files ${ms(figures.bigBefore)}; 1 file ${ms(figures.smallBefore)}`);
  const ratios = figures.idle.map((v, i) => v / figures.commands[i]);
  console.log(`changes panel git_changes from the idle page, 20,000 files: ${ms(figures.idle)}; its two git commands side by side ${ms(figures.commands)}; ratio ${ratioText(ratios)} (goal <= 1.2)`);
  console.log(`changes panel fast wheel scrolling through 600 rows: longest time not covered by drawn rows ${ms(figures.blank)} (goal: 0)`);
  for (const [key, what] of [["huge", "tracked 50 MB file, every line changed"], ["oneline", "untracked 1 MB file of one line"]]) {
    console.log(`changes panel selecting a ${what}: longest frame gap ${ms(figures[`${key}Stall`])} (goal <= 100 ms); diff drawn after ${ms(figures[`${key}Shown`])}; slowest host call asked every 200 ms ${ms(figures[`${key}Poll`])}`);
  }
  const mem = (k) => `${mib(figures.memory.before[k])} MiB before, ${mib(figures.memory.after[k])} MiB after, ${mib(figures.memory.peak[k])} MiB at most`;
  console.log(`changes panel resident memory around the big diffs: host ${mem("host")}; web process ${mem("web")} (goal: after within 50 MB of before)`);
  console.log(`changes panel machine load (1 min) at start and end: ${load.map((l) => l.toFixed(1)).join(", ")}`);
  console.log(`changes panel git_changes round trip from the page: 20,000 files ${ms(figures.bigAnswer)}; 1 file ${ms(figures.smallAnswer)}; git status alone on 20,000 files ${ms(figures.status)}`);
} finally {
  await app.close();
  await removeHome(home);
  rmSync(join(big, ".."), { recursive: true, force: true });
  rmSync(join(small, ".."), { recursive: true, force: true });
  rmSync(join(huge, ".."), { recursive: true, force: true });
}
process.exit(0);
