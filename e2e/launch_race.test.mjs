// Many `corvane --open <folder>` started at once with none running, as a
// file manager does for a selection of folders: one window, every start
// exits 0, and every folder opens, none lost while the page was loading.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { assertEqual, binary, finish, freshHome, programPids, removeHome, test, waitFor } from "./lib.mjs";

const starts = 20;

function xdotool(...args) {
  try {
    return execFileSync("xdotool", args, { stdio: "pipe" }).toString().trim();
  } catch {
    return "";
  }
}

function session(home) {
  const file = join(home.env.XDG_CONFIG_HOME, "Corvane", "session.json");
  try {
    return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
  } catch {
    return null;
  }
}

await test(`${starts} starts at once with none running: one window, every folder opened`, async () => {
  const home = freshHome();
  const env = { ...process.env, ...home.env };
  for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
  const folders = [];
  for (let i = 0; i < starts; ++i) {
    const dir = join(home.home, "work", `folder-${String(i).padStart(2, "0")}`);
    mkdirSync(dir, { recursive: true });
    folders.push(dir);
  }
  const children = folders.map((dir) => {
    const child = spawn(binary, ["--open", dir], { env, stdio: ["ignore", "ignore", "inherit"] });
    return { child, exited: new Promise((res) => child.once("exit", (code) => res(code))) };
  });
  try {
    // All but the one that became the running window hand over and end.
    const ended = await waitFor(
      async () => {
        const codes = await Promise.all(children.map((c) => Promise.race([c.exited, new Promise((r) => setTimeout(() => r("running"), 10))])));
        return codes.filter((c) => c !== "running").length === starts - 1 ? codes : null;
      },
      "every start but one to end",
      120000,
      200,
    );
    assertEqual(ended.filter((c) => c !== "running"), Array(starts - 1).fill(0), "exit codes of the handed-over starts");
    const windows = await waitFor(() => xdotool("search", "--onlyvisible", "--name", "^Corvane$"), "the window", 60000, 100);
    assertEqual(windows.split("\n").length, 1, "windows shown");
    // Every folder has its pane, each once.
    const doc = await waitFor(
      () => {
        const d = session(home);
        const cwds = d?.panes?.map((p) => p.cwd) ?? [];
        return folders.every((f) => cwds.includes(f)) ? d : null;
      },
      "every folder to open",
      120000,
      200,
    );
    const opened = doc.panes.map((p) => p.cwd).filter((c) => folders.includes(c)).sort();
    assertEqual(opened, folders, "folders opened, each once");
    assertEqual(programPids(home.home).length >= 1, true, "the window's program still runs");
  } finally {
    for (const { child } of children) if (child.exitCode === null) child.kill("SIGTERM");
    await Promise.all(children.map((c) => c.exited));
    await removeHome(home);
  }
});

finish();
