// The end-to-end harness: the real program under Xvfb (run.sh starts it and a
// session bus), driven by WebKitWebDriver through its --automation switch.
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { inflateSync } from "node:zlib";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

export const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const binary = resolve(process.env.CORVANE_BIN ?? join(root, "build", "corvane"));
const { remote } = await import(pathToFileURL(join(root, "page/node_modules/webdriverio/build/node.js")));

const failures = [];

// Runs one test; a failure is recorded and the file goes on.
export async function test(name, fn) {
  const started = Date.now();
  try {
    await fn();
    console.log(`ok   ${name} (${Date.now() - started} ms)`);
  } catch (err) {
    failures.push(name);
    console.log(`FAIL ${name}\n     ${err?.stack ?? err}`);
  }
}

export function finish() {
  if (failures.length) {
    console.log(`${failures.length} failed: ${failures.join(", ")}`);
    process.exit(1);
  }
  process.exit(0);
}

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}

// Object members compare whatever their order.
const canonical = (v) =>
  Array.isArray(v)
    ? v.map(canonical)
    : v && typeof v === "object"
      ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canonical(v[k])]))
      : v;

export function assertEqual(actual, expected, what) {
  const a = JSON.stringify(canonical(actual)), e = JSON.stringify(canonical(expected));
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

// A loaded 2-core machine can hold a window back for seconds: no wait for
// something that should happen gives up sooner than this.
const shortestWait = 30000;

export async function waitFor(check, what, timeoutMs = 15000, stepMs = 50) {
  const end = Date.now() + Math.max(timeoutMs, shortestWait);
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, stepMs));
  }
}

// Waits for n of the page's status ticks begun after now: what a tick would
// do has been done, however slow the machine (rather than a time).
export async function statusTicks(page, n) {
  const ticks = () => page.execute(() => window.__corvane_e2e_status?.ticks() ?? -1);
  const from = await ticks();
  assert(from >= 0, "the page counts its status ticks");
  await waitFor(async () => (await ticks()) >= from + n, `${n} status ticks`, 60000, 100);
}

// Waits for two rounds of the host's pane checks (foreground programs,
// conversations) begun after now: what they would report has been reported.
export async function hostPaneChecks(page) {
  const rounds = async () => (await call(page, "e2e_pane_watch_rounds")).value?.rounds ?? -1;
  const from = await rounds();
  assert(from >= 0, "the host counts its pane checks");
  await waitFor(async () => (await rounds()) >= from + 2, "two rounds of the host's pane checks", 60000, 100);
}

// Waits until check holds for a value read again and again (a state
// snapshot); on a timeout the error also tells what explain makes of the
// last value read.
export async function waitForValue(read, check, what, timeoutMs, explain) {
  let last;
  try {
    return await waitFor(async () => {
      last = await read();
      return last && check(last) ? last : null;
    }, what, timeoutMs);
  } catch (err) {
    throw new Error(`${err.message}; ${await explain(last)}`);
  }
}

function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.once("error", rej);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

// The journeys' PATH: a folder of their own with links to only the machine's
// programs they and the program run, so no agent the machine has installed
// (npm puts codex or claude in /usr/bin on Debian, in /usr/local/bin
// elsewhere) and no npm that would point at them is ever found.
const machineTools = [
  ...["sh", "bash", "dash", "zsh", "fish", "env", "cat", "cp", "mv", "rm", "rmdir", "ln", "ls", "mkdir", "mkfifo"],
  ...["touch", "chmod", "head", "tail", "tr", "sed", "grep", "awk", "cut", "sort", "uniq", "wc", "printf", "echo"],
  ...["true", "false", "sleep", "kill", "ps", "pgrep", "pkill", "setsid", "nohup", "timeout", "stty", "tty", "id"],
  ...["date", "od", "base64", "dd", "seq", "yes", "readlink", "realpath", "dirname", "basename", "mktemp", "find"],
  ...["xargs", "tee", "pwd", "uname", "whoami", "hostname", "nproc", "test", "expr", "stat", "sha256sum", "tar"],
  ...["gzip", "file", "script", "diff", "cmp", "flock", "getent", "clear", "tput", "reset", "less", "more", "git"],
  ...["node", "python3", "perl", "curl", "openssl", "bwrap", "xdg-open", "gio", "gdbus", "dbus-send", "secret-tool"],
  ...["dbus-daemon", "dbus-launch", "gnome-keyring-daemon", "xdotool", "xclip", "xsel", "xprop", "xterm"],
  ...["stress-ng", "llvm-symbolizer", "addr2line", "WebKitWebDriver"],
];
// Temporary folders of this run, removed when the process ends, however it
// ends: a journey that fails or forgets leaves none behind.
const scratch = new Set();
process.on("exit", () => {
  for (const dir of scratch) {
    try {
      rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 50 });
    } catch {
      // Left for the system's own clean-up.
    }
  }
});
export function scratchDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  scratch.add(dir);
  return dir;
}

function makeToolsFolder() {
  const dir = scratchDir("corvane-e2e-tools-");
  for (const tool of machineTools) {
    const found = ["/usr/bin", "/bin"].map((d) => join(d, tool)).find((p) => existsSync(p));
    if (found) symlinkSync(found, join(dir, tool));
  }
  return dir;
}
export const machinePath = makeToolsFolder();

// A home of its own for one program: data folder, web view data, window
// state, and a PATH of its own (the login shell reads the machine's
// /etc/profile first, which puts /usr/local/bin on PATH; ~/.profile starts
// it afresh). `base`: the folder it is made in.
export function freshHome(base) {
  const home = base === undefined ? scratchDir("corvane-e2e-") : mkdtempSync(join(base, "corvane-e2e-"));
  writeFileSync(join(home, ".profile"), `PATH=${machinePath}\n`);
  // The program's private temporary folder (its shell integration, pasted
  // pictures) is made in here too, not in the machine's.
  mkdirSync(join(home, "tmp"));
  return {
    home,
    env: {
      PATH: machinePath,
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CACHE_HOME: join(home, ".cache"),
      XDG_RUNTIME_DIR: undefined,
      TMPDIR: join(home, "tmp"),
    },
    // The web process may still be writing its caches for a moment.
    remove: () => rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }),
  };
}

// The web process may still be writing its caches for a moment.
export async function removeHome(home) {
  await waitFor(() => programPids(home.home).length === 0, "the program's processes to end", 10000, 100).catch(() => {});
  await waitFor(
    () => {
      try {
        rmSync(home.home, { recursive: true, force: true });
        return true;
      } catch {
        return false;
      }
    },
    "the home folder to be removed",
    10000,
    100,
  );
}

// The program's processes whose environment names this home (`program`: a
// copy of the program elsewhere). Its session watcher, a fork of it that
// ends right after it, is not counted.
export function programPids(home, program = binary) {
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = readFileSync(`/proc/${entry}/cmdline`, "latin1").split("\0")[0];
      if (resolve(exe) !== program) continue;
      if (readFileSync(`/proc/${entry}/comm`, "latin1").trim() === "corvane-watch") continue;
      const env = readFileSync(`/proc/${entry}/environ`, "latin1").split("\0");
      if (env.includes(`HOME=${home}`)) pids.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}

// The environment as a user's desktop has it: without the marks of a CI
// service, which agent programs read as "no one is at the keyboard" (Gemini
// CLI then refuses to start its screen), and without unset entries.
const ciMark = /^(CI|CONTINUOUS_INTEGRATION|GITHUB_ACTIONS|GITLAB_CI|BUILD_NUMBER|RUN_ID)$|^CI_/;
export function desktopEnv(env) {
  const out = {};
  for (const [k, v] of Object.entries(env)) if (v !== undefined && !ciMark.test(k)) out[k] = v;
  return out;
}

// Starts the program under WebKitWebDriver; `page` is the WebdriverIO
// browser attached to the main web view.
export async function launch({ home, args = [], env = {}, program = binary } = {}) {
  const port = await freePort();
  const driverEnv = desktopEnv({ ...process.env, GTK_A11Y: "none", NO_AT_BRIDGE: "1", ...home.env, ...env });
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env: driverEnv, stdio: ["ignore", "inherit", "inherit"] });
  const stopDriver = () => {
    if (driver.exitCode === null) driver.kill("SIGTERM");
  };
  try {
    await waitFor(
      () =>
        new Promise((res) => {
          fetch(`http://127.0.0.1:${port}/status`).then(() => res(true), () => res(false));
        }),
      "WebKitWebDriver",
      10000,
    );
    const page = await remote({
      hostname: "127.0.0.1",
      port,
      logLevel: "error",
      connectionRetryCount: 0,
      capabilities: {
        browserName: "Corvane",
        "wdio:enforceWebDriverClassic": true,
        "webkitgtk:browserOptions": { binary: program, args: ["--automation", ...args] },
      },
    });
    // Slow machines: scripts that wait on the host may take long.
    await page.setTimeout({ script: 300000 });
    const close = async () => {
      try {
        await page.deleteSession();
      } catch {
        // the program may have ended by itself
      }
      stopDriver();
    };
    return { page, close, port };
  } catch (err) {
    stopDriver();
    throw err;
  }
}

// Drives a program already running with --automation whose inspector
// listens on `target` ("127.0.0.1:<port>", the WEBKIT_INSPECTOR_SERVER its
// first driver gave it): a relaunched program keeps that address.
export async function attach(target, timeoutMs = 30000) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, `--target=${target}`], { stdio: ["ignore", "ignore", "inherit"] });
  const stopDriver = () => {
    if (driver.exitCode === null) driver.kill("SIGTERM");
  };
  try {
    await waitFor(() => fetch(`http://127.0.0.1:${port}/status`).then(() => true, () => false), "WebKitWebDriver", 10000);
    // Refused while the program's earlier session is still alive.
    const page = await waitFor(
      () =>
        remote({
          hostname: "127.0.0.1",
          port,
          logLevel: "silent",
          connectionRetryCount: 0,
          capabilities: { browserName: "Corvane", "wdio:enforceWebDriverClassic": true },
        }).catch(() => null),
      `a session with the program at ${target}`,
      timeoutMs,
      200,
    );
    await page.setTimeout({ script: 300000 });
    const close = async () => {
      await page.deleteSession().catch(() => undefined);
      stopDriver();
    };
    return { page, close };
  } catch (err) {
    stopDriver();
    throw err;
  }
}

// The window as the display shows it. WebKit's screenshot waits for the
// page's next painted frame, so a still page (nothing blinking, the code view
// focused) would never answer: one invisible change is painted first.
export async function screenshot(page) {
  await page.execute(() =>
    setTimeout(() => {
      const s = document.body.style;
      s.outline = s.outline ? "" : "1px solid transparent";
    }, 50),
  );
  return Buffer.from(await page.takeScreenshot(), "base64");
}

// A PNG's pixels as RGBA rows (8-bit RGB or RGBA, not interlaced: what the
// web view's screenshots are).
export function decodePng(buf) {
  let at = 8;
  let width = 0, height = 0, channels = 0;
  const idat = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at);
    const type = buf.toString("latin1", at + 4, at + 8);
    const body = buf.subarray(at + 8, at + 8 + len);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || ![2, 6].includes(body[9])) throw new Error("decodePng: only 8-bit RGB(A), not interlaced");
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === "IDAT") idat.push(body);
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const data = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? line[x - channels] : 0;
      const b = prev[x];
      const c = x >= channels ? prev[x - channels] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[x] = (line[x] + add) & 255;
    }
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      data[o] = line[x * channels];
      data[o + 1] = line[x * channels + 1];
      data[o + 2] = line[x * channels + 2];
      data[o + 3] = channels === 4 ? line[x * channels + 3] : 255;
    }
    prev = line;
  }
  return { width, height, data };
}

// Calls a command through the page's bridge; resolves {ok, value|error}.
// (The driver takes an "error" member of a script's result as its own error,
// hence the other name on the way out.)
export async function call(page, cmd, args = {}) {
  const r = await page.executeAsync(
    (cmd, args, done) => {
      window.__CORVANE_IPC__.invoke(cmd, args).then(
        (value) => done({ ok: true, value }),
        (failure) => done({ ok: false, failure: String(failure) }),
      );
    },
    cmd,
    args,
  );
  return r.ok ? r : { ok: false, error: r.failure };
}

// Opens a git repository's folder as the active space, as a launch request
// from outside does, and waits for its repository record.
export async function openRepoSpace(page, dir) {
  const sent = await call(page, "e2e_emit", { event: "open-request", payload: { cwd: dir, agent: null } });
  assert(sent.ok, JSON.stringify(sent));
  await waitFor(
    () =>
      page.execute((dir) => {
        const s = window.__corvane_e2e.getState();
        return s.spaces.find((sp) => sp.id === s.activeSpaceId)?.path === dir && !!s.git[s.activeSpaceId]?.branch;
      }, dir),
    "the repository's space with its git record",
    30000,
  );
}

// The settings of a user past the first-run dialog, without WebGL (software
// rendered here), with the given keys laid over them.
export function writeSettings(home, settings = {}) {
  const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, "settings.json"), JSON.stringify({ settingsVersion: 3, onboarded: true, lastSeenVersion: "0.2.5", webgl: false, ...settings }));
}

export function runProgram(args, env) {
  return execFileSync(binary, args, { env: desktopEnv({ ...process.env, ...env }), stdio: "pipe", timeout: 30000 });
}

export const git = (cwd, ...args) => execFileSync("git", ["-C", cwd, ...args], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });

// A git repository "<temp>/<name>" whose first commit holds the files
// (relative path → text or bytes), removed with its parent folder when the
// process ends.
export function makeRepo(name, files) {
  const dir = join(scratchDir("corvane-e2e-repo-"), name);
  mkdirSync(dir);
  git(dir, "init", "-q", "-b", "main");
  git(dir, "config", "user.email", "e2e@example.invalid");
  git(dir, "config", "user.name", "e2e");
  for (const [rel, content] of Object.entries(files)) {
    mkdirSync(join(dir, rel, ".."), { recursive: true });
    writeFileSync(join(dir, rel), content);
  }
  git(dir, "add", "-A");
  git(dir, "commit", "-q", "-m", "start");
  return dir;
}

// Reads and clicks on the page's DOM, and a space opened on a repository
// (waiting for its git record), for the panel journeys.
export function pageDom(page) {
  const click = (sel) =>
    page.execute((sel) => {
      const el = document.querySelector(sel);
      if (!el) return false;
      el.click();
      return true;
    }, sel);
  const openSpace = (dir) => openRepoSpace(page, dir);
  return {
    ui: () => page.execute(() => window.__corvane_e2e.getState().ui),
    text: (sel) => page.execute((sel) => document.querySelector(sel)?.textContent ?? null, sel),
    count: (sel) => page.execute((sel) => document.querySelectorAll(sel).length, sel),
    click,
    clickWhen: (sel, what) => waitFor(() => click(sel), what),
    openSpace,
  };
}

// The focused pane's id once a shell runs in it.
export const focusedShellPane = (page, timeoutMs = 30000) =>
  waitFor(
    () =>
      page.execute(() => {
        const s = window.__corvane_e2e?.getState();
        const id = s?.focusedPaneId;
        return s?.ready && id && window.__corvane_e2e_terminal?.ptyId(id) ? id : null;
      }),
    "a running shell in the focused pane",
    timeoutMs,
  );

// Whether the process still runs.
export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// The program's shown window under this home, for real X key events.
export function windowOf(home) {
  for (const pid of programPids(home.home, home.program)) {
    try {
      const ids = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], { stdio: "pipe" })
        .toString()
        .trim();
      if (ids) return ids.split("\n")[0];
    } catch {
      // no window for this process
    }
  }
  return null;
}

// Real key presses from the X server into the program's window, as a user
// types them (xdotool key names: "ctrl+comma", "Escape", "Return").
export async function xdoKeys(home, ...keys) {
  const win = await waitFor(() => windowOf(home), "the program's window");
  execFileSync("xdotool", ["windowfocus", "--sync", win], { stdio: "pipe" });
  execFileSync("xdotool", ["key", "--clearmodifiers", "--delay", "30", ...keys], { stdio: "pipe" });
}

export async function xdoType(home, text) {
  const win = await waitFor(() => windowOf(home), "the program's window");
  execFileSync("xdotool", ["windowfocus", "--sync", win], { stdio: "pipe" });
  execFileSync("xdotool", ["type", "--delay", "20", text], { stdio: "pipe" });
}

// A user past the first-run dialog, with a plain prompt.
export function seedSettings(home, settings = {}) {
  const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, "settings.json"), JSON.stringify({ settingsVersion: 3, onboarded: true, lastSeenVersion: "0.2.5", webgl: false, ...settings }));
  writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");
  return join(data, "settings.json");
}

// A git repository in `dir` on `branch`: one commit of a.txt, then a change
// to it left uncommitted.
export function makeChangedRepo(dir, branch) {
  mkdirSync(dir, { recursive: true });
  git(dir, "init", "-q", "-b", branch);
  git(dir, "config", "user.email", "e2e@example.invalid");
  git(dir, "config", "user.name", "E2E");
  writeFileSync(join(dir, "a.txt"), "one\n");
  git(dir, "add", ".");
  git(dir, "commit", "-qm", "first");
  writeFileSync(join(dir, "a.txt"), "two\n");
}

// The middle of the first element matching the selector (and whose text is
// `text`, when given) once it has a size, in the window's coordinates (the
// page fills the window).
export function centreOf(page, sel, what = `${sel} on screen`, text = null) {
  return waitFor(
    () =>
      page.execute(
        (sel, text) => {
          const el = [...document.querySelectorAll(sel)].find((e) => text === null || e.textContent.trim() === text);
          if (!el) return null;
          const r = el.getBoundingClientRect();
          return r.width > 0 && r.height > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
        },
        sel,
        text,
      ),
    what,
  );
}

// A real click (1 left, 3 right) at a point of the window, focused first.
export function xdoClickAt(win, at, button = 1) {
  execFileSync("xdotool", ["windowfocus", "--sync", win], { stdio: "pipe" });
  execFileSync("xdotool", ["mousemove", "--window", win, String(at.x), String(at.y)], { stdio: "pipe" });
  execFileSync("xdotool", ["click", String(button)], { stdio: "pipe" });
}

// Another program's window, shown and given the X focus: the user has gone
// to another program. Returns the process (to kill) and its window.
export async function focusAnotherWindow() {
  const proc = spawn("xmessage", ["-geometry", "300x100+0+0", "another program"], { stdio: "ignore" });
  const win = await waitFor(() => {
    try {
      return execFileSync("xdotool", ["search", "--onlyvisible", "--classname", "^xmessage$"], { encoding: "utf8" }).trim() || null;
    } catch {
      return null;
    }
  }, "the other window");
  execFileSync("xdotool", ["windowfocus", "--sync", win.split("\n")[0]], { stdio: "pipe" });
  return proc;
}

// The element is the topmost one at its own centre: a real click there
// reaches it.
export function topmostAt(page, sel) {
  return page.execute((sel) => {
    const el = document.querySelector(sel);
    if (!el) return false;
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!hit && el.contains(hit);
  }, sel);
}

// Ctrl+C until the shell shows its new prompt: one that lands while bash is
// busy is acted on only at its next key (bash's own race), so it is pressed
// again, as a user would.
export async function interruptUntilPrompt(press, promptShown) {
  for (let i = 0; i < 10; i++) {
    await press();
    const end = Date.now() + 3000;
    while (Date.now() < end) {
      if (await promptShown()) return;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  throw new Error("timed out waiting for a new prompt after Ctrl+C");
}
