// A big copy and paste in the real window: the main thread's longest stall
// (the longest wait between two turns of a 5 ms timer on the window's main
// loop) while the page writes a 32 MiB text to the clipboard and reads it
// back, beside the same with a 1 KiB text, in interleaved rounds (goal: no
// stall over about 100 ms). Also how long each call took, start to answer.
import { freshHome, launch, removeHome, seedSettings, waitFor } from "../e2e/lib.mjs";
import { loadavg } from "node:os";
import { median, spread } from "./stats.mjs";

const ROUNDS = Number(process.env.CORVANE_BENCH_ROUNDS ?? 3);
const MIB = Number(process.env.CORVANE_BENCH_MIB ?? 32);

const home = freshHome();
seedSettings(home);
const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;

// One write then one read of a text of `bytes`: the longest stall and the
// time of each.
const round = (bytes) =>
  page.executeAsync((bytes, done) => {
    const post = (cmd, args) => window.__CORVANE_IPC__.invoke(cmd, args);
    // Not one repeated character, so that nothing along the way can shortcut it.
    const text = "Ab1\u00e9".repeat(Math.ceil(bytes / 5)).slice(0, Math.floor(bytes / 1.25));
    (async () => {
      await post("e2e_main_gaps", {});
      let t = performance.now();
      await post("clipboard_write", { text });
      const writeMs = performance.now() - t;
      const writeStall = (await post("e2e_main_gaps", {})).longestMs;
      t = performance.now();
      const read = (await post("clipboard_read", {})).text;
      const readMs = performance.now() - t;
      const readStall = (await post("e2e_main_gaps", {})).longestMs;
      return { writeStall, readStall, writeMs, readMs, whole: read === text };
    })().then(done, (e) => done({ error: String(e) }));
  }, bytes);

try {
  await waitFor(() => page.execute(() => !!window.__corvane_e2e?.getState()?.ready), "the page", 60000);
  const small = [];
  const big = [];
  for (let i = 0; i < ROUNDS; i++) {
    for (const [bytes, into] of [[1024, small], [MIB << 20, big]]) {
      const r = await round(bytes);
      if (r.error || !r.whole) throw new Error(`round of ${bytes} bytes: ${r.error ?? "the text read back differs"}`);
      into.push(r);
    }
  }
  const pick = (rs, k) => rs.map((r) => r[k]);
  const line = (what, k) =>
    console.log(
      `clipboard ${what}: ${MIB} MiB p50 ${median(pick(big, k)).toFixed(0)} ms (spread ${spread(pick(big, k))}), ` +
        `1 KiB baseline p50 ${median(pick(small, k)).toFixed(0)} ms, ${ROUNDS} interleaved rounds`,
    );
  line("write, main thread's longest stall", "writeStall");
  line("read, main thread's longest stall", "readStall");
  line("write, call to answer", "writeMs");
  line("read, call to answer", "readMs");
  console.log(`clipboard load average while measured: ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);
} finally {
  await app.close();
  await removeHome(home);
}
