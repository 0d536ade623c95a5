// The page's start-up against the real program, driven from outside as a user
// would (xdotool) and read back from the data folder: the window shown, and
// launch requests from the command line opened in the right space.
import { execFileSync, spawn } from "node:child_process";
import { appendFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { basename, join } from "node:path";
import { first_load } from "../page/scripts/first_load.mjs";
import { assert, assertEqual, binary, finish, freshHome, launch, removeHome, root, scratchDir, test, waitFor, writeSettings } from "./lib.mjs";

// The page build the program embeds.
const dist = join(root, "page", "dist");

const dataFile = (home, name) => join(home.env.XDG_CONFIG_HOME, "Corvane", `${name}.json`);
const readText = (file) => (existsSync(file) ? readFileSync(file, "utf8") : "");

function xdotool(...args) {
  try {
    return execFileSync("xdotool", args, { stdio: "pipe" }).toString().trim();
  } catch {
    return "";
  }
}

// Process start in epoch ms, from /proc (clock ticks of 10 ms since boot).
function processStartMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const startTicks = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19]);
  const btime = Number(/^btime (\d+)$/m.exec(readFileSync("/proc/stat", "utf8"))[1]);
  return btime * 1000 + startTicks * 10;
}

// Starts the program; resolves once its window is shown.
async function start(home, args = []) {
  const env = { ...process.env, ...home.env };
  for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
  const child = spawn(binary, args, { env, stdio: ["ignore", "ignore", "inherit"] });
  const exited = new Promise((res) => child.once("exit", (code) => res(code)));
  const window = await waitFor(() => xdotool("search", "--onlyvisible", "--pid", String(child.pid), "--name", "^Corvane$").split("\n")[0], "the window to be shown", 30000, 20);
  const shownAt = Date.now();
  const stop = async () => {
    if (child.exitCode === null) child.kill("SIGKILL");
    await exited;
  };
  return { child, window, shownAt, exited, stop };
}

// The user closes the window; the program ends.
async function closeWindow(app) {
  xdotool("windowclose", app.window);
  const code = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r("still running"), 20000))]);
  assert(code !== "still running", "the program still runs after its window was closed");
}

await test("the window is shown after start; start-to-shown time printed", async () => {
  const home = freshHome();
  const app = await start(home);
  try {
    console.log(`figure: process start to window shown: ${app.shownAt - processStartMs(app.child.pid)} ms`);
    await closeWindow(app);
  } finally {
    await app.stop();
    await removeHome(home);
  }
});

await test("the first frame loads neither the terminal emulator nor the views opened later", async () => {
  const later = ["terminal", "webgl", "settings_dialog", "palette", "onboarding", "changes_panel", "code_view", "mount"];
  const built = readdirSync(join(dist, "assets"));
  const chunk = (name) => (f) => f.startsWith(`${name}-`) && f.endsWith(".js");
  assertEqual(later.filter((name) => !built.some(chunk(name))), [], "chunks missing from the build");
  const { files, bytes, all_bytes } = first_load(dist);
  assertEqual(later.filter((name) => files.some(chunk(name))), [], "loaded before the first frame");
  console.log(`figure: scripts before the first frame: ${(bytes / 1024).toFixed(0)} KiB of ${(all_bytes / 1024).toFixed(0)} KiB`);
});

await test("every file of the page build is served by the program with its type", async () => {
  const types = { js: "text/javascript", css: "text/css", html: "text/html", json: "application/json", woff2: "application/font-woff" };
  const files = ["index.html", ...readdirSync(join(dist, "assets")).map((f) => `assets/${f}`)];
  const home = freshHome();
  writeSettings(home);
  const app = await launch({ home });
  try {
    const served = await app.page.executeAsync((paths, done) => {
      Promise.all(
        paths.map((p) =>
          fetch(`/${p}`).then(async (r) => [p, r.status, r.headers.get("content-type"), (await r.arrayBuffer()).byteLength]),
        ),
      ).then(done, (err) => done(String(err)));
    }, files);
    const expected = files.map((p) => [p, 200, types[p.split(".").pop()] ?? "application/octet-stream", readFileSync(join(dist, p)).length]);
    assertEqual(served, expected, "status, type and length of each file");
  } finally {
    await app.close();
    await removeHome(home);
  }
});

await test("the first pane's shell, started ahead of the page's request, is the one shown, with what it printed meanwhile", async () => {
  const home = freshHome();
  writeSettings(home);
  // Only a pane's shell (not the login shell the program reads its
  // environment from) notes its pane and prints a line before its prompt.
  appendFileSync(
    join(home.home, ".bashrc"),
    `[ -n "$CORVANE_PANE_ID" ] && { echo "$CORVANE_PANE_ID" >> "$HOME/shells"; echo printed-before-the-prompt; }\n`,
  );
  const app = await launch({ home });
  try {
    const { page } = app;
    const paneId = await waitFor(() => page.execute(() => window.__corvane_e2e?.getState().focusedPaneId ?? null), "the first pane");
    await waitFor(
      async () => (await page.execute((id) => window.__corvane_e2e_terminal.screen(id), paneId)).some((l) => l.includes("printed-before-the-prompt")),
      "the shell's first line on screen",
      30000,
    );
    const ptyId = await page.execute((id) => window.__corvane_e2e.getState().panes[id].ptyId, paneId);
    assertEqual(ptyId, 1, "the pane shows the program's first pane");
    assertEqual(readText(join(home.home, "shells")), "1\n", "shells started: one, the first pane's");
  } finally {
    await app.close();
    await removeHome(home);
  }
});

await test("a launch request on the command line opens in the right space", async () => {
  const home = freshHome();
  const inside = join(home.home, "work", "app");
  mkdirSync(inside, { recursive: true });
  const outside = scratchDir("corvane-e2e-open-");
  const session = () => {
    try {
      return JSON.parse(readText(dataFile(home, "session")));
    } catch {
      return null;
    }
  };
  try {
    const first = await start(home, ["--open", inside]);
    try {
      const doc = await waitFor(() => session(), "the session to be saved");
      assertEqual(doc.spaces.map((s) => [s.name, s.path]), [["Home", home.home]], "spaces");
      assertEqual(doc.tabs.length, 1, "tabs: the request's tab and no extra shell tab");
      assertEqual(doc.panes.map((p) => p.cwd), [inside], "pane folder");
      await closeWindow(first);
    } finally {
      await first.stop();
    }
    rmSync(dataFile(home, "session"));
    const second = await start(home, ["--open", outside]);
    try {
      const doc = await waitFor(() => session(), "the session to be saved");
      const active = doc.spaces.find((s) => s.id === doc.activeSpaceId);
      assertEqual([active?.name, active?.path], [basename(outside), outside], "active space");
      assert(doc.panes.some((p) => p.cwd === outside && p.spaceId === active.id), "a pane in the new space");
      await closeWindow(second);
    } finally {
      await second.stop();
    }
  } finally {
    await removeHome(home);
  }
});

finish();
