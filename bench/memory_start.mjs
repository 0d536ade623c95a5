// Memory at start by process: the program with one shell pane, 12 s after it
// was started, beside a bare WebKitGTK view running the same xterm.js with
// the same compositing policy (wkbench) in the same run: PSS, USS and the
// private dirty pages of each process of the tree, its largest mappings by
// PSS, and the GL driver libraries each one maps. PSS shares a library's
// pages among every process on the machine that maps them, so it swings with
// whatever else runs WebKit (130 against 230 MiB for the same tree); the
// dirty pages (heaps, script engine, relocated library data) do not.
// Usage (under Xvfb): node bench/memory_start.mjs <tools folder>, the folder
// holding wkbench and its page (bench/keys.sh builds them).
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { freshHome, launch, programPids, removeHome, waitFor } from "../e2e/lib.mjs";
import { shellPane, sleep, treeOf, writeSettings } from "./screen.mjs";

const tools = process.argv[2];
const AT_MS = 12000;

// PSS in KiB by mapping: files by name, anonymous memory as "anon".
function mappingsOf(pid) {
  const by = new Map();
  let name = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "latin1").split("\n")) {
    const m = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (m) {
      const path = m[1].trim();
      name = !path || path.startsWith("[anon") || path === "[heap]" ? "anon" : path.replace(/^.*\//, "").replace(/\.so[.\d]*$/, "");
      continue;
    }
    const pss = /^Pss:\s+(\d+)/.exec(line);
    if (pss && name) by.set(name, (by.get(name) ?? 0) + Number(pss[1]));
  }
  return by;
}

function memoryOf(pid) {
  const t = readFileSync(`/proc/${pid}/smaps_rollup`, "latin1");
  const get = (k) => Number(new RegExp(`^${k}:\\s+(\\d+)`, "m").exec(t)?.[1] ?? 0);
  const gl = new Set();
  let voices = false;
  for (const line of readFileSync(`/proc/${pid}/maps`, "latin1").split("\n")) {
    const m = /\/(libLLVM[^/]*|[a-z0-9_]*_dri\.so|libgallium[^/]*|libEGL_mesa[^/]*|libGLX_mesa[^/]*)$/.exec(line);
    if (m) gl.add(m[1].replace(/\.so.*$/, ""));
    if (/\/libflite_cmu_us_[^/]*$/.test(line)) voices = true;
  }
  const comm = readFileSync(`/proc/${pid}/comm`, "latin1").trim();
  return { comm, pss: get("Pss"), uss: get("Private_Clean") + get("Private_Dirty"), dirty: get("Private_Dirty"), gl: [...gl], voices, maps: mappingsOf(pid) };
}

// The tree's processes by kind, in MiB.
function byProcess(rootPid, hostName) {
  const rows = new Map();
  for (const pid of treeOf(rootPid)) {
    let m;
    try {
      m = memoryOf(pid);
    } catch {
      continue;
    }
    const kind = pid === rootPid ? hostName : m.comm.startsWith("WebKitWebProces") ? "web" : m.comm.startsWith("WebKitNetworkPr") ? "network" : m.comm;
    const row = rows.get(kind) ?? { pss: 0, uss: 0, dirty: 0, gl: new Set(), voices: false, maps: new Map() };
    row.voices ||= m.voices;
    row.pss += m.pss;
    row.uss += m.uss;
    row.dirty += m.dirty;
    for (const g of m.gl) row.gl.add(g);
    for (const [name, kib] of m.maps) row.maps.set(name, (row.maps.get(name) ?? 0) + kib);
    rows.set(kind, row);
  }
  return rows;
}

const mib = (kib) => (kib / 1024).toFixed(1);
function print(label, rows) {
  let pss = 0, uss = 0, dirty = 0;
  for (const r of rows.values()) (pss += r.pss), (uss += r.uss), (dirty += r.dirty);
  console.log(`memory at start, ${label}: whole tree PSS ${mib(pss)} MiB, USS ${mib(uss)} MiB, dirty ${mib(dirty)} MiB`);
  for (const [kind, r] of rows) {
    console.log(
      `memory at start, ${label}: ${kind} PSS ${mib(r.pss)} MiB, USS ${mib(r.uss)} MiB, dirty ${mib(r.dirty)} MiB; GL driver: ${r.gl.size ? [...r.gl].join(" ") : "none"}; speech voices: ${r.voices ? "loaded" : "none"}`,
    );
    if (r.pss < 5 * 1024) continue;
    const top = [...r.maps].sort((a, b) => b[1] - a[1]).slice(0, 6);
    console.log(`memory at start, ${label}: ${kind} PSS by mapping: ${top.map(([n, kib]) => `${n} ${mib(kib)}`).join(", ")} MiB`);
  }
  return { pss, dirty };
}

// The program with one shell pane.
const home = freshHome();
writeSettings(join(home.env.XDG_CONFIG_HOME, "Corvane"), { webgl: false });
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");
const started = Date.now();
const app = await launch({ home, env: { SHELL: "/bin/bash" } });
let ours;
try {
  await shellPane(app.page);
  await sleep(Math.max(0, started + AT_MS - Date.now()));
  ours = print("the program, one shell pane", byProcess(programPids(home.home)[0], "host"));
} finally {
  await app.close();
  await removeHome(home).catch(() => {});
}

// The bare view, its page idle once the terminal is made.
const bareStart = Date.now();
const bare = spawn(join(tools, "wkbench"), ["echo", "--hw=never", "--timeout=60"], { stdio: "ignore" });
try {
  await waitFor(() => treeOf(bare.pid).length >= 3, "the bare view's processes", 30000);
  await sleep(Math.max(0, bareStart + AT_MS - Date.now()));
  const theirs = print("bare WebKitGTK view with xterm.js, no host", byProcess(bare.pid, "view"));
  console.log(
    `memory at start: program / bare view PSS ${(ours.pss / theirs.pss).toFixed(2)}, dirty ${(ours.dirty / theirs.dirty).toFixed(2)} (goal: program <= 150 MiB PSS, then <= 120)`,
  );
} finally {
  bare.kill("SIGTERM");
}
process.exit(0);
