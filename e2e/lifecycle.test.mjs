// The program's end and its panes' processes: quit signals run the same exit
// steps as closing the window, and whatever a pane left attached to its
// terminal ends with the pane. Relative folders of a second launch are the
// launching folder's.
import { execFileSync } from "node:child_process";
import { appendFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, binary, call, finish, freshHome, launch, programPids, test, waitFor } from "./lib.mjs";

// Past the first run, with a plain prompt.
function prepareHome() {
  const home = freshHome();
  const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, "settings.json"), JSON.stringify({ settingsVersion: 3, onboarded: true, lastSeenVersion: "0.2.5", webgl: false }));
  writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");
  return home;
}

// Processes of a session, read from /proc the way ps would.
function sessionMembers(sid) {
  const members = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "latin1");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (fields[0] !== "Z" && Number(fields[3]) === sid) members.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return members;
}

const focusedPty = (page) =>
  waitFor(
    () =>
      page.execute(() => {
        const s = window.__corvane_e2e?.getState();
        const t = window.__corvane_e2e_terminal;
        if (!s?.ready || !t || !s.focusedPaneId) return null;
        return t.ptyId(s.focusedPaneId);
      }),
    "a running shell pane",
    30000,
  );

// Leaves processes in the pane's session the ways shells do, some of them
// deaf to the hang-up, and answers the session id (the shell's pid).
async function leaveProcesses(page, home, ptyId, tag) {
  const sidFile = join(home.home, `sid-${tag}`);
  const lines = [
    "(trap '' HUP; exec sleep 1000) &",
    "(sleep 1000 &)",
    "nohup sleep 1000 &",
    "bash -c 'sleep 1000 & exit'",
    `echo $$ > ${sidFile}`,
  ];
  for (const line of lines) assert((await call(page, "pty_write", { id: ptyId, data: line + "\n" })).ok, line);
  const sid = await waitFor(() => existsSync(sidFile) && Number(readFileSync(sidFile, "utf8")), "the shell's pid");
  // The shell itself and at least one of each kind.
  await waitFor(() => sessionMembers(sid).length >= 5, "the processes left in the session");
  return sid;
}

// Every process started with this home (the web process included) has ended.
function homeProcesses(home) {
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, "latin1").split("\0").includes(`HOME=${home.home}`)) pids.push(entry);
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}
async function removeHome(home) {
  await waitFor(() => homeProcesses(home).length === 0, "the home's processes to end", 20000).catch(() => undefined);
  home.remove();
}

const noneLeft = (sid) => waitFor(() => sessionMembers(sid).length === 0, `session ${sid} to be empty`, 10000);

for (const signal of ["SIGTERM", "SIGHUP"]) {
  const home = prepareHome();
  const app = await launch({ home, env: { SHELL: "/bin/bash" } });
  try {
    await test(`${signal} ends the panes' sessions, flushes the stores and saves the window`, async () => {
      const { page } = app;
      const ptyId = await focusedPty(page);
      const sid = await leaveProcesses(page, home, ptyId, signal);
      const [pid] = programPids(home.home);
      await page.execute((signal) => {
        window.__CORVANE_IPC__.invoke("save_json", { name: "session", value: { marker: signal } });
      }, signal);
      process.kill(pid, signal);
      await waitFor(() => programPids(home.home).length === 0, "the program to end");
      await noneLeft(sid);
      const store = join(home.env.XDG_CONFIG_HOME, "Corvane", "session.json");
      assertEqual(JSON.parse(readFileSync(store, "utf8")), { marker: signal }, "stored value");
      assert(existsSync(join(home.env.XDG_CONFIG_HOME, "dev.corvane.Corvane", ".window-state.json")), "window state");
    });
  } finally {
    await app.close();
    await removeHome(home);
  }
}

// A store the disk refuses (a folder where its temporary file goes).
async function withRefusedStore(fn) {
  const home = prepareHome();
  const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
  mkdirSync(join(data, "session.json.tmp"));
  const app = await launch({ home, env: { SHELL: "/bin/bash" } });
  try {
    await fn({ home, data, page: app.page });
  } finally {
    await app.close();
    await removeHome(home);
  }
}

// Closes the window while a change is unsaved: the dialog that tells it,
// beside the window still shown.
async function closeToUnsavedDialog(home, page) {
  const shown = () => execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(programPids(home.home)[0])], { stdio: "pipe" })
    .toString().trim().split("\n").filter(Boolean);
  const before = shown();
  await page.execute(() => void setTimeout(() => window.__CORVANE_IPC__.invoke("plugin:window|destroy"), 0));
  return waitFor(() => shown().find((w) => !before.includes(w)), "the unsaved-changes dialog", 20000);
}

await withRefusedStore(({ home, data, page }) =>
  test("a save the disk refuses is answered with its error and told at quit while the window shows", async () => {
    await focusedPty(page);
    const saved = await call(page, "save_json", { name: "session", value: { marker: "lost" } });
    const refused = `Your layout couldn't be saved to ${join(data, "session.json.tmp")}: it is a folder`;
    assertEqual(saved, { ok: false, error: refused }, "the save's answer");
    const dialog = await closeToUnsavedDialog(home, page);
    assertEqual(execFileSync("xdotool", ["getwindowname", dialog]).toString().trim(), "Corvane", "the dialog's title");
    execFileSync("xdotool", ["windowfocus", "--sync", dialog], { stdio: "pipe" });
    execFileSync("xdotool", ["key", "--clearmodifiers", "Return"], { stdio: "pipe" });
    await waitFor(() => programPids(home.home).length === 0, "the program to end");
    const log = readFileSync(join(data, "startup-error.log"), "utf8");
    assert(log.includes(`Corvane couldn't save your changes:\n${refused}\n`), `log: ${log}`);
  }),
);

// The same dialog up when SIGTERM comes (a logout while it waits).
await withRefusedStore(({ home, data, page }) =>
  test("SIGTERM while the unsaved-changes dialog waits ends the program without an answer", async () => {
    await focusedPty(page);
    await call(page, "save_json", { name: "session", value: { marker: "lost" } });
    const pid = programPids(home.home)[0];
    await closeToUnsavedDialog(home, page);
    process.kill(pid, "SIGTERM");
    await waitFor(() => programPids(home.home).length === 0, "the program to end with the dialog unanswered", 10000);
    const log = readFileSync(join(data, "startup-error.log"), "utf8");
    assert(log.includes(`Your layout couldn't be saved to ${join(data, "session.json.tmp")}: it is a folder`), `log: ${log}`);
  }),
);

// A settings change the full disk refused (the data folder a small tmpfs):
// SIGTERM waits on no dialog. With room again the change is written at
// quit; still full, the quit logs the error of its own try.
for (const room of [true, false]) {
  const home = prepareHome();
  const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
  const settings = readFileSync(join(data, "settings.json"), "utf8");
  let mounted = true;
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=256k,mode=0700", "tmpfs", data], { stdio: "pipe" });
  } catch {
    mounted = false;
  }
  const title = `a settings change the full disk refused, ${room ? "with room again" : "still full"} at SIGTERM: ${room ? "written" : "logged"}, no dialog`;
  if (!mounted) {
    console.log(`skip ${title}: no tmpfs may be mounted here`);
    home.remove();
    continue;
  }
  writeFileSync(join(data, "settings.json"), settings);
  const app = await launch({ home, env: { SHELL: "/bin/bash" } });
  try {
    await test(title, async () => {
      const { page } = app;
      await focusedPty(page);
      // What fills the disk to the last block: the change no longer fits,
      // nor anything else written from now on.
      try {
        for (;;) appendFileSync(join(data, "filler"), Buffer.alloc(16 * 1024, 102));
      } catch (err) {
        if (err.code !== "ENOSPC") throw err;
      }
      const changed = { ...JSON.parse(settings), notes: "n".repeat(100 * 1024) };
      const saved = await call(page, "save_json", { name: "settings", value: changed });
      const full = `Your settings couldn't be saved to ${join(data, "settings.json.tmp")}: the disk is full`;
      assertEqual(saved, { ok: false, error: full }, "the save's answer");
      if (room) rmSync(join(data, "filler"));
      const [pid] = programPids(home.home);
      process.kill(pid, "SIGTERM");
      // A dialog would hold the program until someone answers it.
      await waitFor(() => programPids(home.home).length === 0, "the program to end without a dialog", 10000);
      if (room) {
        assertEqual(JSON.parse(readFileSync(join(data, "settings.json"), "utf8")), changed, "settings on disk");
      } else {
        assertEqual(JSON.parse(readFileSync(join(data, "settings.json"), "utf8")), JSON.parse(settings), "settings on disk");
        const log = readFileSync(join(data, "startup-error.log"), "utf8");
        assert(log.includes(`Corvane couldn't save your changes:\n${full}\n`), `log: ${log}`);
      }
    });
  } finally {
    await app.close();
    execFileSync("umount", ["-l", data], { stdio: "pipe" });
    await removeHome(home);
  }
}

{
  const home = prepareHome();
  const app = await launch({ home, env: { SHELL: "/bin/bash" } });
  try {
    await test("a SIGKILL of the program still ends its panes' sessions", async () => {
      const { page } = app;
      const ptyId = await focusedPty(page);
      const sid = await leaveProcesses(page, home, ptyId, "SIGKILL");
      const [pid] = programPids(home.home);
      process.kill(pid, "SIGKILL");
      await waitFor(() => programPids(home.home).length === 0, "the program to end");
      await noneLeft(sid);
    });
  } finally {
    await app.close();
    await removeHome(home);
  }
}

{
  const home = prepareHome();
  const app = await launch({ home, env: { SHELL: "/bin/bash" } });
  const { page } = app;
  try {
    await test("pty_kill ends the pane's session", async () => {
      const ptyId = await focusedPty(page);
      const sid = await leaveProcesses(page, home, ptyId, "kill");
      assert((await call(page, "pty_kill", { id: ptyId })).ok, "pty_kill");
      await noneLeft(sid);
    });

    await test("--open . and --open ../x are the launching folder's in a second launch", async () => {
      const a = join(home.home, "work", "a");
      const b = join(home.home, "work", "b");
      mkdirSync(a, { recursive: true });
      mkdirSync(b, { recursive: true });
      await page.execute(() => {
        window.__openRequests = [];
        window.__CORVANE_IPC__.listen("open-request", (m) => window.__openRequests.push(m.payload));
      });
      const env = { ...process.env, ...home.env, SHELL: "/bin/bash" };
      execFileSync(binary, ["--open", "."], { cwd: a, env, stdio: "pipe", timeout: 30000 });
      execFileSync(binary, ["--open", "../x"], { cwd: b, env, stdio: "pipe", timeout: 30000 });
      const got = await waitFor(async () => {
        const list = await page.execute(() => window.__openRequests);
        return list.length >= 2 && list;
      }, "open-request events");
      assertEqual(got.slice(0, 2), [{ cwd: a, agent: null }, { cwd: join(home.home, "work", "x"), agent: null }], "folders");
      // The folder x does not exist: said so, and no space for it.
      const seen = await waitFor(
        () =>
          page.execute(() => {
            const s = window.__corvane_e2e.getState();
            const toast = s.ui.toasts.find((t) => t.title === "Folder not found");
            return toast && { toast: toast.description, spaces: s.spaces.map((sp) => sp.path) };
          }),
        "the folder-not-found toast",
      );
      assertEqual(seen.toast, join(home.home, "work", "x"), "the missing folder named");
      assertEqual(seen.spaces, [home.home], "the spaces (a is inside home)");
    });

    await test("closing the window ends the panes' sessions", async () => {
      const paneId = await page.execute(() =>
        window.__corvane_e2e_terminal.plugins.new_pane({ where: "tab", profileId: "bash" }),
      );
      const ptyId = await waitFor(() => page.execute((id) => window.__corvane_e2e_terminal.ptyId(id), paneId), "the new pane's shell");
      const sid = await leaveProcesses(page, home, ptyId, "close");
      await page.execute(() => window.__CORVANE_IPC__.invoke("plugin:window|close"));
      await waitFor(() => programPids(home.home).length === 0, "the program to end");
      await noneLeft(sid);
    });
  } finally {
    await app.close();
    await removeHome(home);
  }
}
finish();
