// Start-up time (exec to page_ready), resident memory of the process tree
// after start-up, and host-to-page byte-channel throughput for 64 KiB messages
// against the same bytes sent as one evaluate call per MiB.
import { readdirSync, readFileSync } from "node:fs";
import { call, freshHome, launch, programPids, waitFor } from "../e2e/lib.mjs";

function treeRssKiB(rootPid) {
  const parent = new Map();
  for (const e of readdirSync("/proc")) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, "latin1");
      parent.set(Number(e), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {}
  }
  const inTree = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (p === rootPid) return true;
    return false;
  };
  let total = 0, count = 0;
  for (const pid of parent.keys()) {
    if (!inTree(pid)) continue;
    try {
      const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "latin1"));
      if (m) total += Number(m[1]);
      count++;
    } catch {}
  }
  return { total, count };
}

async function throughput(page, mode, totalBytes) {
  return page.executeAsync(
    (mode, total, done) => {
      const hub = window.__CORVANE_IPC__;
      let bytes = 0;
      const t0 = performance.now();
      const finish = () => done({ bytes, ms: performance.now() - t0 });
      if (mode === "channel") {
        const id = hub.registerChannel({
          message: (_i, data) => (bytes += data.byteLength),
          end: () => { hub.unregisterChannel(id); finish(); },
        });
        hub.invoke("e2e_channel_burst", { onData: `__CHANNEL__:${id}`, count: total / 65536, size: 65536 });
      } else {
        const decode = (b64) => (Uint8Array.fromBase64 ? Uint8Array.fromBase64(b64) : Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));
        window.__e2eSink = (b64) => (bytes += decode(b64).byteLength);
        window.__e2eSinkEnd = finish;
        hub.invoke("e2e_evaluate_burst", { total, chunk: 1 << 20 });
      }
    },
    mode,
    totalBytes,
  );
}

const home = freshHome();
const app = await launch({ home });
try {
  const { page } = app;
  const ready = await waitFor(async () => {
    const t = (await call(page, "e2e_timing")).value;
    return t.pageReadyMs >= 0 && t;
  }, "page_ready", 30000, 100);
  console.log(`start-up: exec to page_ready ${ready.pageReadyMs} ms`);
  await new Promise((r) => setTimeout(r, 2000));
  const [pid] = programPids(home.home);
  const rss = treeRssKiB(pid);
  console.log(`memory after start-up: ${(rss.total / 1024).toFixed(1)} MiB resident in ${rss.count} processes`);

  const native = await page.execute(() => typeof Uint8Array.fromBase64 === "function");
  console.log(`channel: base64 decoded ${native ? "natively (Uint8Array.fromBase64)" : "through atob"}`);
  const total = 64 << 20;
  await throughput(page, "channel", 8 << 20); // warm-up
  const channel = await throughput(page, "channel", total);
  const baseline = await throughput(page, "evaluate", total);
  const mbps = (r) => r.bytes / 1e6 / (r.ms / 1000);
  console.log(`channel host->page, 64 KiB messages: ${mbps(channel).toFixed(1)} MB/s (${channel.bytes} bytes in ${channel.ms.toFixed(0)} ms)`);
  console.log(`baseline, one evaluate call per MiB: ${mbps(baseline).toFixed(1)} MB/s`);
  console.log(`ratio channel/baseline: ${(mbps(channel) / mbps(baseline)).toFixed(2)}`);
} finally {
  await app.close();
  home.remove();
}
process.exit(0);
