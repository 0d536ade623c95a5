// Memory at start by process: the program with one shell pane, started as a
// user starts it (no driver attached), 12 s after it was started, beside a
// bare WebKitGTK view running the same xterm.js with the same compositing
// policy (wkbench) in the same run, twice: with WebKit's defaults, and with
// the web process's own GL driver, speech library and script heap settings
// (no GL driver, no voices), the floor of any page in this web view here.
// For each: PSS, USS and the private dirty pages of each process of the
// tree, its largest mappings by PSS, and the GL driver libraries each one
// maps. PSS shares a library's pages among every process on the machine
// that maps them, so it swings with whatever else runs WebKit (130 against
// 230 MiB for the same tree); the dirty pages (heaps, script engine,
// relocated library data) do not.
// Usage (under Xvfb): node bench/memory_start.mjs <tools folder>, the folder
// holding wkbench and its page (bench/keys.sh builds them).
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { binary, freshHome, removeHome, waitFor } from "../e2e/lib.mjs";
import { sleep, treeOf, writeSettings } from "./screen.mjs";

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

// What the web process was started with that changes what it loads and
// keeps: the EGL driver, GTK's GL, the library path (the voiceless speech
// library) and the script heap's growth.
const WEB_SETTINGS = ["__EGL_VENDOR_LIBRARY_FILENAMES", "GDK_GL", "LD_LIBRARY_PATH", "JSC_forceRAMSize"];
function webSettingsOf(pids) {
  for (const pid of pids) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, "latin1").startsWith("WebKitWebProces")) continue;
      const env = readFileSync(`/proc/${pid}/environ`, "latin1").split("\0");
      const pick = (k) => env.find((e) => e.startsWith(`${k}=`))?.slice(k.length + 1);
      return Object.fromEntries(WEB_SETTINGS.map((k) => [k, pick(k)]).filter(([, v]) => v !== undefined));
    } catch {
      // gone meanwhile
    }
  }
  return {};
}

function shellIn(pids) {
  return pids.some((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "latin1").trim() === "bash";
    } catch {
      return false;
    }
  });
}

// The program with one shell pane, without the driver the journeys attach
// (it adds its own script world and session to both processes).
const home = freshHome();
writeSettings(join(home.env.XDG_CONFIG_HOME, "Corvane"), { webgl: false });
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");
const appEnv = { ...process.env, GTK_A11Y: "none", NO_AT_BRIDGE: "1", ...home.env, SHELL: "/bin/bash" };
for (const [k, v] of Object.entries(appEnv)) if (v === undefined) delete appEnv[k];
const started = Date.now();
const app = spawn(binary, [], { env: appEnv, stdio: "ignore" });
let ours, webSettings;
try {
  await waitFor(() => shellIn(treeOf(app.pid)), "the shell pane's shell", 60000);
  await sleep(Math.max(0, started + AT_MS - Date.now()));
  webSettings = webSettingsOf(treeOf(app.pid));
  ours = print("the program, one shell pane", byProcess(app.pid, "host"));
} finally {
  app.kill("SIGTERM");
  await removeHome(home).catch(() => {});
}

// The bare view, its page idle once the terminal is made.
async function bareView(label, env) {
  const bareStart = Date.now();
  const bare = spawn(join(tools, "wkbench"), ["echo", "--hw=never", "--timeout=60"], { stdio: "ignore", env: { ...process.env, ...env } });
  try {
    await waitFor(() => treeOf(bare.pid).length >= 3, "the bare view's processes", 30000);
    await sleep(Math.max(0, bareStart + AT_MS - Date.now()));
    return print(label, byProcess(bare.pid, "view"));
  } finally {
    bare.kill("SIGTERM");
  }
}

const theirs = await bareView("bare WebKitGTK view with xterm.js, no host", {});
const floor = await bareView("bare view with the web process's settings, no host", webSettings);
const ratio = (a, b) => `PSS ${(a.pss / b.pss).toFixed(2)}, dirty ${(a.dirty / b.dirty).toFixed(2)}`;
console.log(`memory at start: program / bare view ${ratio(ours, theirs)}; program / bare view with the same settings ${ratio(ours, floor)}`);
console.log(
  `memory at start: program ${mib(ours.pss)} MiB PSS, bare view with the same settings ${mib(floor.pss)} (goal: program <= 150 MiB PSS, then <= 120)`,
);
process.exit(0);
