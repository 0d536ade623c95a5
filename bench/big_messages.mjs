// Large and malformed messages from the page: how long each takes to be
// answered and what the window process (the host) keeps of its memory
// afterwards, against its own memory before them in the same run. Sent:
// one message of ten million nested brackets (20 MB, posted as a hostile
// page would), three saves of a 33 MiB value, two 60 MiB writes into a pane
// that reads and drops them. Memory is the process's resident size (RSS)
// a few seconds after the last answer. First, a 16 MiB pane title: the web
// process's memory 10 s after it against before it.
import { readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { freshHome, launch, programPids, removeHome, seedSettings } from "../e2e/lib.mjs";
import { shellPane, sleep, treeOf } from "./screen.mjs";

const home = freshHome();
seedSettings(home);
const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;
const rssMiB = (pid) => Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, "latin1"))[1]) / 1024;
const hwmMiB = (pid) => Number(/^VmHWM:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, "latin1"))[1]) / 1024;
// Calls made in the page; ms from the call to its answer, and the answer.
const timed = (how, arg, mib) =>
  page.executeAsync(
    (how, arg, mib, done) => {
      const big = (n) => "Ab1\u00e9".repeat(Math.ceil(n / 5)).slice(0, Math.floor(n / 1.25));
      let call;
      if (how === "brackets") {
        const text = "[".repeat(10000000) + "]".repeat(10000000);
        call = () => window.webkit.messageHandlers.corvane.postMessage(text);
      } else if (how === "save") {
        const value = big(mib << 20);
        call = () => window.__CORVANE_IPC__.invoke("save_json", { name: "snippets", value });
      } else {
        const data = big(mib << 20);
        call = () => window.__CORVANE_IPC__.invoke("pty_write", { id: arg, data });
      }
      const t0 = performance.now();
      Promise.resolve(call()).then(
        (r) => done({ ms: performance.now() - t0, answer: JSON.stringify(r).slice(0, 120) }),
        (e) => done({ ms: performance.now() - t0, answer: String(e).slice(0, 120) }),
      );
    },
    how,
    arg,
    mib,
  );
try {
  const pane = await shellPane(page);
  const [pid] = programPids(home.home);
  const webRss = () =>
    treeOf(pid)
      .filter((p) => readFileSync(`/proc/${p}/comm`, "latin1").trim() === "WebKitWebProces")
      .reduce((sum, p) => sum + rssMiB(p), 0);
  const webBefore = webRss();
  await page.executeAsync(
    (id, done) => window.__corvane_e2e_terminal.run_until(id, "printf '\\033]0;'; head -c 16777216 /dev/zero | tr '\\0' x; printf '\\007'; echo title-''sent\n", "title-sent").then(done),
    pane.ptyId,
  );
  await sleep(10000);
  const webAfter = webRss();
  await page.executeAsync((id, done) => window.__CORVANE_IPC__.invoke("pty_write", { id, data: "stty raw -echo; exec cat >/dev/null\n" }).then(done), pane.ptyId);
  await sleep(3000);
  const idle = rssMiB(pid);
  const lines = [];
  const bracket = await timed("brackets", 0, 0);
  lines.push(`ten million nested brackets answered in ${bracket.ms.toFixed(0)} ms: ${bracket.answer}; host peak so far ${hwmMiB(pid).toFixed(0)} MiB`);
  const saves = [];
  for (let i = 0; i < 3; i++) saves.push((await timed("save", 0, 33)).ms.toFixed(0));
  lines.push(`three 33 MiB saves answered in ${saves.join(", ")} ms`);
  const writes = [];
  for (let i = 0; i < 2; i++) writes.push((await timed("write", pane.ptyId, 60)).ms.toFixed(0));
  lines.push(`two 60 MiB writes answered in ${writes.join(", ")} ms`);
  const peak = hwmMiB(pid);
  // The trim comes a moment after the last answer.
  await sleep(1000);
  const after = [];
  for (let i = 0; i < 4; i++) {
    await sleep(1000);
    after.push(rssMiB(pid));
  }
  if (process.env.CORVANE_BENCH_DEBUG) {
    await timed("save", 0, 2);
    await sleep(3000);
    console.log(`big messages: after one more 2 MiB save ${rssMiB(pid).toFixed(0)} MiB`);
    const maps = readFileSync(`/proc/${pid}/smaps`, "latin1").split(/\n(?=[0-9a-f]+-[0-9a-f]+ )/);
    const big = maps
      .map((m) => ({ head: m.split("\n")[0], rss: Number(/^Rss:\s+(\d+)/m.exec(m)?.[1] ?? 0) }))
      .filter((m) => m.rss > 4096)
      .sort((a, b) => b.rss - a.rss);
    for (const m of big) console.log(`big messages: mapping ${(m.rss / 1024).toFixed(0)} MiB ${m.head}`);
  }
  console.log(`big messages: web process memory (RSS) before a 16 MiB pane title ${webBefore.toFixed(0)} MiB, 10 s after it ${webAfter.toFixed(0)} MiB`);
  for (const l of lines) console.log(`big messages: ${l}`);
  console.log(
    `big messages: host memory (RSS) before ${idle.toFixed(0)} MiB, peak ${peak.toFixed(0)} MiB, 2-5 s after the last answer ${after.map((m) => m.toFixed(0)).join(", ")} MiB: keeps ${(after[after.length - 1] - idle).toFixed(0)} MiB more than before (load ${loadavg().map((l) => l.toFixed(1)).join(" ")})`,
  );
} finally {
  await app.close();
  await removeHome(home).catch(() => {});
}
process.exit(0);
