// The workspace panels in the real window at the size of real repositories:
// a repository of 100,000 files in 2,000 folders with 5,000 changed, beside
// one of 600 files with 30 changed, in interleaved rounds.
// - The Changes panel opening: its first rows (goal: <= 1 s from the
//   opening) and the longest frame gap (goal: <= 100 ms), split into the
//   frames before its data (the panel drawn, the terminals narrowed to make
//   room) and those after (its rows).
// - The code view opening: its tree's first rows and the longest frame gap;
//   then every top folder opened, one a frame: the longest frame gap and how
//   many of the tree's rows are in the document.
// - Go to file (real Ctrl+P, then a query typed with real keys): its first
//   rows, each key's results (goal: <= 200 ms after the key), the longest
//   frame gap while it opens and while it is typed into.
// git_changes asked from the idle page is set beside its two git commands
// run side by side (goal: <= 1.2x). Fast wheel scrolling through the 5,000
// rows: the longest time the list's box is not covered by drawn rows (goal:
// no blank frame).
// Big diffs: a tracked 50 MB file with every line changed, a tracked 5 MB
// file of 100,000 changed lines and an untracked 1 MB file of one line,
// each selected in the list: how soon its box shows its answer ("too large
// to preview" for the first two; goal: <= 1 s), the longest frame gap until
// then (goal: <= 100 ms), the slowest answer of a host call asked every 200
// ms meanwhile, and the host's and the web process's resident memory after,
// beside before (goal: within 50 MB).
import { execFileSync, spawn } from "node:child_process";
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { centreOf, freshHome, launch, openRepoSpace, programPids, removeHome, seedSettings, waitFor, windowOf, xdoKeys } from "../e2e/lib.mjs";
import { treeOf } from "./screen.mjs";
import { median, ratioText, spread } from "./stats.mjs";

const ROUNDS = Number(process.env.CORVANE_BENCH_ROUNDS ?? 5);
const BIG_ROUNDS = Number(process.env.CORVANE_BENCH_BIG_DIFF_ROUNDS ?? 3);
// Typed into Go to file a key at a time, as a user looking for a file does.
const QUERY = "mod7file19";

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
// tops × subs folders of 50 files each, every 20th file then changed.
function makeTree(name, tops, subs) {
  const file = (dir, a, b, f) => join(dir, `pkg${a}`, `mod${b}`, `file${f}.ts`);
  const dir = makeRepo(name, (dir) => {
    for (let a = 0; a < tops; a++)
      for (let b = 0; b < subs; b++) {
        mkdirSync(join(dir, `pkg${a}`, `mod${b}`), { recursive: true });
        for (let f = 0; f < 50; f++) writeFileSync(file(dir, a, b, f), `export const v${f} = ${a * subs + b};\n`);
      }
  });
  for (let a = 0; a < tops; a++)
    for (let b = 0; b < subs; b++)
      for (let f = 0; f < 50; f += 20) if (f < 40 || b % 2 === 0) writeFileSync(file(dir, a, b, f), `export const v${f} = ${a * subs + b};\nexport const more = 1;\n`);
  return dir;
}
const repos = {
  // 40 × 50 folders of 50 files; 2.5 changed files a folder.
  large: { dir: makeTree("large", 40, 50), files: 100000, changes: 5000, label: "100,000 files / 5,000 changed" },
  small: { dir: makeTree("small", 3, 4), files: 600, changes: 30, label: "600 files / 30 changed" },
};

// `count` lines in `word`'s version: each one different between versions.
function writeLines(file, word, count, tail) {
  const fd = openSync(file, "w");
  const lines = [];
  for (let i = 0; i < count; i++) {
    lines.push(`${word} ${i} ${tail}\n`);
    if (lines.length === 10_000) writeSync(fd, lines.splice(0).join(""));
  }
  writeSync(fd, lines.join(""));
  closeSync(fd);
}
const hugeFiles = (word) => (dir) => {
  writeLines(join(dir, "big.txt"), word, 1_000_000, "of a big file that an agent rewrote"); // about 50 MB
  writeLines(join(dir, "mid.txt"), word, 100_000, "of a five megabyte file, every line"); // about 5 MB
};
const huge = makeRepo("huge", hugeFiles("line"));
hugeFiles("changed")(huge);
writeFileSync(join(huge, "oneline.json"), JSON.stringify({ data: "x".repeat(1 << 20) }));

const home = freshHome();
seedSettings(home);
const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts the page's frame watch: the longest gap between frames, and the
// time (since the watch began) at which `ready` first held.
const watchFrames = (ready) =>
  page.execute((ready) => {
    const checks = {
      changeRows: () => !!document.querySelector(".change-list .change-row"),
      treeRows: () => !!document.querySelector(".cv-files .cv-row:not(.cv-loading)"),
      quickRows: () => !!document.querySelector(".cv-quick-list .cv-quick-row"),
      none: () => false,
    };
    const w = (window.__bench_watch = { t0: performance.now(), stall: 0, at: null, stop: false, marks: window.__bench_marks });
    let last = w.t0;
    const frame = (now) => {
      w.stall = Math.max(w.stall, now - last);
      last = now;
      if (w.at === null && checks[ready]()) w.at = now - w.t0;
      if (!w.stop) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, ready);
const stopFrames = () => page.execute(() => ((window.__bench_watch.stop = true), { stall: window.__bench_watch.stall, at: window.__bench_watch.at }));
const untilShown = async (what, ms = 60000) => {
  await waitFor(() => page.execute(() => window.__bench_watch.at !== null), what, ms);
  // A few frames after the first rows count too.
  await sleep(300);
  return stopFrames();
};

// Opens the panel; answers ms from the opening to the frame that drew its
// first rows, from the git_changes answer's arrival to that frame, and the
// longest frame gaps before and after the answer.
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
      if (drawnAt !== null) return done({ first: drawnAt - asked, paint: drawnAt - marks.answered, stall, before });
      const list = document.querySelector(".change-list");
      if (list && Number(list.dataset.count) === rows && list.querySelector(".change-row") && marks.answered !== null) drawnAt = now;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    window.__corvane_e2e.set_ui({ changes: true });
  }, rows);

async function closePanel(flag, sel) {
  await page.execute((flag) => window.__corvane_e2e.set_ui({ [flag]: false }), flag);
  await waitFor(() => page.execute((sel) => !document.querySelector(sel), sel), `${sel} to close`);
}

// Clicks each top folder that is open (or closed), a frame after the last,
// the last first (the rows it opens or closes then move none of those still
// to click); answers the longest frame gap, the tree's rows and those in
// the document once every folder clicked is listed.
const clickFolders = (open) =>
  page.executeAsync((open, done) => {
    const dirs = () => [...document.querySelectorAll(".cv-files .cv-dir")].filter((b) => b.style.paddingLeft === "8px");
    // An open folder's chevron is turned.
    const folders = dirs().filter((b) => !!b.querySelector(".turned") === open).map((b) => b.dataset.path).reverse();
    let last = performance.now();
    let stall = 0;
    let i = 0;
    let settled = 0;
    const tree = () => document.querySelector(".cv-files");
    const frame = (now) => {
      stall = Math.max(stall, now - last);
      last = now;
      if (i < folders.length) {
        const path = folders[i++];
        dirs().find((b) => b.dataset.path === path)?.click();
      } else if (!tree().querySelector(".cv-loading") && ++settled > 20) {
        // A build that draws every row has no count of its own.
        const drawn = tree().querySelectorAll(".cv-row").length;
        return done({ stall, rows: Number(tree().querySelector("[data-rows]")?.dataset.rows ?? drawn), drawn });
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, open);

// The code view opening, then every top folder opened: the first tree rows,
// the longest frame gaps, the tree's rows and those in the document. The
// folders are closed again after, so that each round opens the same view.
async function codeView() {
  await watchFrames("treeRows");
  await page.execute(() => window.__corvane_e2e.set_ui({ code: true }));
  const open = await untilShown("the tree's first rows");
  await clickFolders(true);
  const expand = await clickFolders(false);
  await clickFolders(true);
  return { open, expand };
}

// Go to file from a real Ctrl+P in the code view, then QUERY typed with
// real keys: the first rows, the longest frame gaps, and for each key the
// ms from its input to the frame that drew that query's results.
async function goToFile() {
  await page.execute(() => document.querySelector(".code-view").focus());
  await watchFrames("quickRows");
  await xdoKeys(home, "ctrl+p");
  const open = await untilShown("Go to file's first rows");
  await page.execute(() => {
    const input = document.querySelector(".cv-quick input");
    const k = (window.__bench_keys = { keys: [], stall: 0, stop: false });
    let last = performance.now();
    const list = () => document.querySelector(".cv-quick-list");
    input.addEventListener("input", () => k.keys.push({ value: input.value, at: performance.now(), shown: null }));
    const frame = (now) => {
      k.stall = Math.max(k.stall, now - last);
      last = now;
      // A build that does not name the query its rows are for ranks in the
      // key's own task: its rows are in the next frame.
      const q = list()?.dataset.query;
      for (const key of k.keys) if (key.shown === null && (q === undefined || key.value === q)) key.shown = now - key.at;
      if (!k.stop) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  const win = await waitFor(() => windowOf(home), "the program's window");
  execFileSync("xdotool", ["type", "--window", win, "--delay", "150", QUERY], { stdio: "pipe" });
  await waitFor(() => page.execute(() => window.__bench_keys.keys.at(-1)?.shown != null), "the query's results", 60000);
  await sleep(300);
  const typing = await page.execute(() => ((window.__bench_keys.stop = true), window.__bench_keys));
  await xdoKeys(home, "Escape");
  await waitFor(() => page.execute(() => !document.querySelector(".cv-quick")), "Go to file to close");
  return { open, keys: typing.keys.map((k) => k.shown), stall: typing.stall };
}

// Real wheel turns over the 5,000-row list, fast; answers the longest time the
// list's box showed no drawn row in some part of it.
async function wheelBlank() {
  const out = [];
  await openRepoSpace(page, repos.large.dir);
  await page.execute(() => window.__corvane_e2e.set_ui({ changes: true }));
  await waitFor(() => page.execute((n) => document.querySelector(".change-list")?.dataset.count === String(n), repos.large.changes), "the rows");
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
      await sleep(600);
      out.push(await page.execute(() => ((window.__bench_blank.stop = true), window.__bench_blank.blank)));
    }
  }
  await closePanel("changes", ".changes-panel");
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

const BIG_FILES = [
  ["huge", "big.txt", "a tracked 50 MB file, every line changed"],
  ["mid", "mid.txt", "a tracked 5 MB file of 100,000 changed lines"],
  ["oneline", "oneline.json", "an untracked 1 MB file of one line"],
];

async function bigDiffs() {
  const figures = {};
  for (const [key] of BIG_FILES) Object.assign(figures, { [`${key}Stall`]: [], [`${key}Shown`]: [], [`${key}Poll`]: [], [`${key}Text`]: null });
  await openRepoSpace(page, huge);
  await page.execute(() => window.__corvane_e2e.set_ui({ changes: true }));
  await waitFor(() => page.execute(() => document.querySelector(".change-list")?.dataset.count === "3"), "the three big changes", 60000);
  await sleep(2000);
  const before = resident();
  const peak = { ...before };
  const watch = setInterval(() => {
    const now = resident();
    peak.host = Math.max(peak.host, now.host);
    peak.web = Math.max(peak.web, now.web);
  }, 250);
  try {
    for (let i = 0; i < BIG_ROUNDS; i++) {
      for (const [key, file] of BIG_FILES) {
        const r = await page.executeAsync((file, huge, done) => {
          const t0 = performance.now();
          let last = t0;
          let stall = 0;
          let shown = null;
          let text = null;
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
            if (shown === null && line && line.textContent.trim() !== "") (shown = now), (text = line.textContent);
            // A few frames after the diff is drawn count too.
            if (shown !== null && now - shown > 300) {
              polling = false;
              return done({ stall, shown: shown - t0, poll, text });
            }
            requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
          [...document.querySelectorAll(".change-row")].find((b) => b.dataset.path === file).click();
        }, file, huge);
        figures[`${key}Stall`].push(r.stall);
        figures[`${key}Shown`].push(r.shown);
        figures[`${key}Poll`].push(r.poll);
        figures[`${key}Text`] = r.text.slice(0, 40);
        await page.execute(() => document.querySelector(".change-row.selected")?.click());
        await waitFor(() => page.execute(() => !document.querySelector(".diff-view")), "the diff to close");
      }
    }
    await sleep(3000);
  } finally {
    clearInterval(watch);
  }
  const after = resident();
  await closePanel("changes", ".changes-panel");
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
  const figures = { idle: [], commands: [] };
  for (const key of Object.keys(repos))
    Object.assign(figures, {
      [`${key}First`]: [], [`${key}Paint`]: [], [`${key}Stall`]: [], [`${key}Before`]: [],
      [`${key}TreeFirst`]: [], [`${key}TreeStall`]: [], [`${key}ExpandStall`]: [], [`${key}Rows`]: null,
      [`${key}QuickFirst`]: [], [`${key}QuickStall`]: [], [`${key}Keys`]: [], [`${key}TypeStall`]: [],
    });
  const load = [loadavg()[0]];
  const run = (args) =>
    new Promise((done) => {
      const child = spawn("git", ["--no-optional-locks", "-C", repos.large.dir, ...args], { stdio: ["ignore", "pipe", "ignore"] });
      child.stdout.resume();
      child.on("exit", done);
    });
  // Round 0 warms the page's code and git's caches and is not counted.
  for (let i = 0; i <= ROUNDS; i++) {
    const keep = (name, ...values) => i > 0 && figures[name].push(...values);
    for (const [key, repo] of Object.entries(repos)) {
      await openRepoSpace(page, repo.dir);
      const r = await openPanel(repo.changes);
      keep(`${key}First`, r.first);
      keep(`${key}Paint`, r.paint);
      keep(`${key}Stall`, r.stall);
      keep(`${key}Before`, r.before);
      await closePanel("changes", ".changes-panel");
      const code = await codeView();
      keep(`${key}TreeFirst`, code.open.at);
      keep(`${key}TreeStall`, code.open.stall);
      keep(`${key}ExpandStall`, code.expand.stall);
      figures[`${key}Rows`] = code.expand;
      const quick = await goToFile();
      keep(`${key}QuickFirst`, quick.open.at);
      keep(`${key}QuickStall`, quick.open.stall);
      keep(`${key}Keys`, ...quick.keys.filter((k) => k !== null));
      keep(`${key}TypeStall`, quick.stall);
      await closePanel("code", ".code-view:not([aria-hidden])");
    }
    // The same git work as git_changes does, its two commands side by side,
    // leaving the index as they find it as git_changes does.
    const t1 = performance.now();
    await Promise.all([run(["status", "--porcelain=v1", "-z", "-uall"]), run(["diff", "HEAD", "--numstat", "-z", "--no-ext-diff", "--no-textconv"])]);
    keep("commands", performance.now() - t1);
    keep(
      "idle",
      await page.executeAsync((dir, done) => {
        const t = performance.now();
        window.__CORVANE_IPC__.invoke("git_changes", { path: dir }).then(() => done(performance.now() - t));
      }, repos.large.dir),
    );
  }
  figures.blank = await wheelBlank();
  Object.assign(figures, await bigDiffs());
  load.push(loadavg()[0]);
  const ms = (v) => `${median(v).toFixed(0)} ms (spread ${spread(v.map((x) => Math.round(x)))} over ${v.length})`;
  const both = (name) => Object.entries(repos).map(([key, repo]) => `${repo.label} ${ms(figures[`${key}${name}`])}`).join("; ");
  console.log(`changes panel first rows from its opening: ${both("First")} (goal <= 1000 ms)`);
  console.log(`changes panel first rows after its data: ${both("Paint")}`);
  console.log(`changes panel longest frame gap while opening: ${both("Stall")} (goal <= 100 ms)`);
  console.log(`changes panel longest frame gap before its data (panel drawn, terminals narrowed): ${both("Before")}`);
  console.log(`code view tree's first rows from its opening: ${both("TreeFirst")} (goal <= 1000 ms)`);
  console.log(`code view longest frame gap while opening: ${both("TreeStall")} (goal <= 100 ms)`);
  const rows = (key) => `${figures[`${key}Rows`].drawn} of ${figures[`${key}Rows`].rows} rows in the document`;
  console.log(`code view every top folder opened, one a frame: longest frame gap ${both("ExpandStall")}; ${Object.keys(repos).map(rows).join(", ")}`);
  console.log(`go to file first rows from Ctrl+P: ${both("QuickFirst")} (goal <= 1000 ms)`);
  console.log(`go to file longest frame gap while opening: ${both("QuickStall")} (goal <= 100 ms)`);
  console.log(`go to file each key's results, "${QUERY}" typed: ${both("Keys")} (goal <= 200 ms)`);
  console.log(`go to file longest frame gap while typed into: ${both("TypeStall")} (goal <= 100 ms)`);
  const ratios = figures.idle.map((v, i) => v / figures.commands[i]);
  console.log(`changes panel git_changes from the idle page, ${repos.large.label}: ${ms(figures.idle)}; its two git commands side by side ${ms(figures.commands)}; ratio ${ratioText(ratios)} (goal <= 1.2)`);
  console.log(`changes panel fast wheel scrolling through ${repos.large.changes} rows: longest time not covered by drawn rows ${ms(figures.blank)} (goal: 0)`);
  for (const [key, , what] of BIG_FILES) {
    console.log(`changes panel selecting ${what}: "${figures[`${key}Text`]}" shown after ${ms(figures[`${key}Shown`])} (goal <= 1000 ms); longest frame gap ${ms(figures[`${key}Stall`])} (goal <= 100 ms); slowest host call asked every 200 ms ${ms(figures[`${key}Poll`])}`);
  }
  const mem = (k) => `${mib(figures.memory.before[k])} MiB before, ${mib(figures.memory.after[k])} MiB after, ${mib(figures.memory.peak[k])} MiB at most`;
  console.log(`changes panel resident memory around the big diffs: host ${mem("host")}; web process ${mem("web")} (goal: after within 50 MB of before)`);
  console.log(`changes panel machine load (1 min) at start and end: ${load.map((l) => l.toFixed(1)).join(", ")}`);
} finally {
  await app.close();
  await removeHome(home);
  for (const dir of [repos.large.dir, repos.small.dir, huge]) rmSync(join(dir, ".."), { recursive: true, force: true });
}
process.exit(0);
