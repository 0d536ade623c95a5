// Corvane installed as a user installs it: make install into ~/.local of a
// home of its own, from a copy of the build (the other journeys' build is
// never touched). The program is started from its desktop entry the way a
// desktop starts it (gio launch), takes typed commands at its shell's
// prompt, and starts again once the build folder is gone. The file-manager
// menu a build wrote is rewritten for the installed program when it runs,
// and turning it off gives the install's desktop entry back. make uninstall
// then leaves nothing but the user's own data.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import {
  alive,
  assert,
  assertEqual,
  binary,
  desktopEnv,
  finish,
  freshHome,
  programPids,
  removeHome,
  root,
  scratchDir,
  test,
  waitFor,
  writeSettings,
  xdoType,
} from "./lib.mjs";

const id = "dev.corvane.Corvane";
const home = freshHome();
const prefix = join(home.home, ".local");
const data = home.env.XDG_DATA_HOME;
const installed = join(prefix, "lib/corvane/corvane");
const entry = join(prefix, "share/applications", `${id}.desktop`);
const serviceMenu = join(data, "kio/servicemenus", `${id}.desktop`);
const settingsFile = join(home.env.XDG_CONFIG_HOME, "Corvane", "settings.json");

// The build as a user has it, copied: only what make install takes.
const copy = join(scratchDir("corvane-install-"), "build");
mkdirSync(copy);
for (const part of ["corvane", "corvane-libs", "icons"])
  if (existsSync(join(dirname(binary), part))) execFileSync("cp", ["-RP", join(dirname(binary), part), join(copy, part)]);
const copied = join(copy, "corvane");

writeSettings(home, { explorerMenu: true });
// Each prompt drawn leaves a mark, so the journey knows the shell waits for input.
writeFileSync(join(home.home, ".bashrc"), `PS1='$(printf . >>"$HOME/prompts")$ '\n`);
const env = desktopEnv({ ...process.env, GTK_A11Y: "none", NO_AT_BRIDGE: "1", ...home.env, SHELL: "/bin/bash" });
// make and the installer run with the machine's PATH, in this home.
const makeEnv = { ...env, PATH: process.env.PATH };

const make = (...args) => execFileSync("make", ["-s", "-C", root, ...args, `PREFIX=${prefix}`], { env: makeEnv, encoding: "utf8", stdio: "pipe" });
const prompts = () => (existsSync(join(home.home, "prompts")) ? readFileSync(join(home.home, "prompts"), "utf8").length : 0);
// The program the terminal entry of a menu file runs.
const menuProgram = (file) => {
  const exec = readFileSync(file, "utf8").match(/\[Desktop Action 90terminal\][^[]*?\nExec=(.*)/)?.[1] ?? "";
  return exec.replace(/ --open %f$/, "").replace(/^"(.*)"$/, "$1");
};

// gio launch starts the entry as the desktop does; it ends once the program
// runs (which keeps no pipe of ours open).
const launchEntry = () => execFileSync("gio", ["launch", entry], { env, stdio: "ignore", timeout: 60000 });

// Starts a program and waits for its one process.
async function started(program, how) {
  const before = programPids(home.home, program);
  assertEqual(before, [], "programs already running");
  how();
  const [pid] = await waitFor(() => {
    const pids = programPids(home.home, program);
    return pids.length ? pids : null;
  }, `${program} to start`, 60000);
  return pid;
}

async function stop(pid) {
  process.kill(pid, "SIGTERM");
  await waitFor(() => !alive(pid), "the program to end", 30000);
}

// A command typed at the shell's prompt in the program's window runs there.
async function typeAtPrompt(program, name) {
  home.program = program;
  const seen = prompts();
  await waitFor(() => prompts() > seen, "the shell's prompt", 60000);
  await xdoType(home, `echo typed > ~/${name}\n`);
  await waitFor(() => existsSync(join(home.home, name)), `the typed command to make ~/${name}`, 30000);
}

let running = null;
try {
  await test("a build run from its folder writes the file-manager menu for itself", async () => {
    running = await started(copied, () => spawn(copied, [], { env, stdio: "ignore", detached: true }).unref());
    await waitFor(() => existsSync(serviceMenu) && menuProgram(serviceMenu) === copied, "the menu naming the build", 60000);
    await stop(running);
    running = null;
  });

  let asInstalled = "";
  await test("make install puts the program, its libraries, entry, icons and command under the prefix", async () => {
    make("install", `BUILD=${copy}`);
    assert(statSync(installed).mode & 0o100, "the program runs");
    assertEqual(readdirSync(join(prefix, "lib/corvane/corvane-libs")).sort(), readdirSync(join(copy, "corvane-libs")).sort(), "its libraries");
    assertEqual(execFileSync("readlink", [join(prefix, "bin/corvane")], { encoding: "utf8" }).trim(), "../lib/corvane/corvane", "the command");
    const icons = readdirSync(join(prefix, "share/icons/hicolor")).sort();
    assertEqual(icons, ["128x128", "16x16", "24x24", "256x256", "32x32", "48x48", "64x64", "scalable"], "icon sizes");
    execFileSync("desktop-file-validate", [entry], { stdio: "pipe" });
    asInstalled = readFileSync(entry, "utf8");
    assertEqual(menuProgram(entry), installed, "the entry's program");
    assert(asInstalled.includes(`\nExec=${installed}\n`), `the entry starts the program: ${asInstalled}`);
    // The build's menu still names the build until the installed program runs.
    assertEqual(menuProgram(serviceMenu), copied, "the menu");
  });

  await test("started from its desktop entry, the installed program takes the menu over and runs a shell", async () => {
    running = await started(installed, () => launchEntry());
    assertEqual(readFileSync(`/proc/${running}/cmdline`, "latin1").split("\0")[0], installed, "the program started");
    await typeAtPrompt(installed, "typed-1");
    await waitFor(() => menuProgram(serviceMenu) === installed && menuProgram(entry) === installed, "the menu naming the installed program", 60000);
    execFileSync("desktop-file-validate", [entry], { stdio: "pipe" });
    await stop(running);
    running = null;
  });

  await test("without the build folder it starts again, and its menu turned off gives the install's entry back", async () => {
    rmSync(dirname(copy), { recursive: true, force: true });
    const settings = JSON.parse(readFileSync(settingsFile, "utf8"));
    writeFileSync(settingsFile, JSON.stringify({ ...settings, explorerMenu: false }));
    running = await started(installed, () => launchEntry());
    await typeAtPrompt(installed, "typed-2");
    await waitFor(() => !existsSync(serviceMenu), "the menu to go", 60000);
    assertEqual(readFileSync(entry, "utf8"), asInstalled, "the desktop entry");
    await stop(running);
    running = null;
  });

  await test("make uninstall leaves only the user's data", async () => {
    // Every file in the home, the web view's data folder as one.
    const files = () => {
      const out = [];
      const walk = (dir) => {
        for (const name of readdirSync(dir)) {
          const path = join(dir, name);
          if (statSync(path).isDirectory() && path !== join(data, id)) walk(path);
          else out.push(relative(home.home, path));
        }
      };
      walk(home.home);
      return out.sort();
    };
    const install = ["bin/", "lib/", "share/applications/", "share/icons/"].map((p) => `.local/${p}`);
    const users = files().filter((f) => !install.some((p) => f.startsWith(p)));
    assert(users.includes(".config/Corvane/settings.json") && users.includes(`.local/share/${id}`), `the user's data: ${users}`);
    make("uninstall");
    assertEqual(files(), users, "the home's files");
    assertEqual(readdirSync(prefix), ["share"], "what is left in ~/.local");
  });
} finally {
  if (running && alive(running)) process.kill(running, "SIGTERM");
  await removeHome(home);
}
finish();
