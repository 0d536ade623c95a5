// Agents typed into a shell are known by their process, whatever their
// screens show; agent panes come back after a restart with their own
// conversation. The desktop around the program (notification server, another
// window) is e2e/desktop_services.py on the same session bus and display.
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { assert, assertEqual, finish, freshHome, launch, programPids, root, seedSettings, test, waitFor, waitForValue } from "./lib.mjs";

const typedAgent = join(root, "e2e/fake_typed_agent.sh");

// A page driven through its automation hooks.
function driver(page) {
  const snapshot = () => page.execute(() => window.__corvane_e2e?.getState() ?? null);
  const screen = (id) => page.execute((id) => window.__corvane_e2e_terminal.screen(id), id);
  const until = (check, what, ms) =>
    waitForValue(snapshot, check, what, ms, (last) => {
      const panes = Object.values(last?.panes ?? {}).map(({ id, state, agentId, sessionId, ptyId }) => ({ id, state, agentId, sessionId, ptyId }));
      return `ready ${last?.ready}, focused ${last?.focusedPaneId}; panes ${JSON.stringify(panes)}`;
    });
  // Whether the condition came about in time, for figures.
  const reached = (check, what, ms) => until(check, what, ms).then(() => true, () => false);
  const typeInto = (id, text) => page.execute((id, text) => window.__corvane_e2e_terminal.plugins.type_into_pane(id, text), id, text);
  return { snapshot, screen, until, reached, typeInto };
}

// ---------------------------------------------------------------- typed agents

{
  const home = freshHome();
  seedSettings(home);
  writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\nexport PATH=\"$HOME/bin:$PATH\"\n");
  const bin = join(home.home, "bin");
  mkdirSync(bin, { recursive: true });
  // Agents whose titles and banners the screen rules do not know, and Claude
  // Code showing a dialog before any title.
  const onPath = ["qwen", "claude", "pi", "auggie", "cline", "droid", "amp"];
  for (const name of onPath) symlinkSync(typedAgent, join(bin, name));
  // A launcher named node (bash stands in for it) running an agent's package,
  // and a `#!/usr/bin/env node` script on PATH.
  symlinkSync("/bin/bash", join(bin, "node"));
  const codexJs = join(home.home, "lib/node_modules/@openai/codex/bin/codex.js");
  mkdirSync(join(codexJs, ".."), { recursive: true });
  copyFileSync(typedAgent, codexJs);
  writeFileSync(join(bin, "kilo"), readFileSync(typedAgent, "utf8").replace(/^#!.*\n/, "#!/usr/bin/env node\n"), { mode: 0o755 });
  const ctlRoot = mkdtempSync(join(home.home, "ctl-"));
  let runs = 0;
  const newCtl = () => {
    const dir = join(ctlRoot, String(++runs));
    mkdirSync(dir);
    return dir;
  };
  const step = (ctl, name) => writeFileSync(join(ctl, name), "");

  const events = [];
  const services = spawn("/usr/bin/python3", [join(root, "e2e/desktop_services.py")], { stdio: ["pipe", "pipe", "inherit"] });
  createInterface({ input: services.stdout }).on("line", (line) => events.push(JSON.parse(line)));
  await waitFor(() => events.some((e) => e.ready), "the notification server", 20000);
  const notes = () => events.filter((e) => e.notify).map((e) => e.notify);
  const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
  const focusWindow = (name) => xdotool("windowfocus", "--sync", xdotool("search", "--onlyvisible", "--limit", "1", "--name", name));

  const app = await launch({ home, env: { SHELL: "/bin/bash" } });
  const { page } = app;
  const d = driver(page);
  try {
    const first = await d.until((s) => s.ready && s.focusedPaneId && s.panes[s.focusedPaneId].ptyId, "a running shell pane");
    const shellPane = first.focusedPaneId;
    const pane = (s) => s.panes[shellPane];
    const isShell = (s) => pane(s).agentId == null && pane(s).state === "none";

    await test("an agent typed into a shell is known by its process; out of sight, its question raises one notification", async () => {
      const ctl = newCtl();
      await d.typeInto(shellPane, `qwen ${ctl}\r`);
      // Its first screen is a dialog, without title or banner.
      await d.until((s) => pane(s).agentId === "qwen" && pane(s).state === "needs_you", "Qwen Code detected, asking to trust the folder");
      await d.typeInto(shellPane, "1\r");
      await d.until((s) => pane(s).state === "working", "Qwen Code at work");
      await page.keys(["Control", "Shift", "t"]);
      await d.until((s) => s.focusedPaneId !== shellPane && s.panes[s.focusedPaneId]?.ptyId, "a new tab in front");
      focusWindow("^focus-thief$");
      await d.until((s) => !s.windowFocused, "the window to lose the focus");
      step(ctl, "ask");
      await d.until((s) => pane(s).state === "needs_you", "Qwen Code waiting for approval");
      const note = await waitFor(() => notes().find((n) => n.summary === "Qwen Code needs you"), "the needs-you notification");
      assert(note.actions.includes("default"), "the notification reveals the pane");
      focusWindow("^Corvane");
      await d.until((s) => s.windowFocused, "the window focused");
      xdotool("key", "--clearmodifiers", "ctrl+shift+j");
      await d.until((s) => s.focusedPaneId === shellPane, "the waiting agent's pane revealed");
      await d.typeInto(shellPane, "1\r");
      await d.until((s) => pane(s).state === "done" || pane(s).state === "idle", "the agent finished");
      step(ctl, "bye");
      await d.until(isShell, "a plain shell again");
      assertEqual(notes().filter((n) => n.summary.endsWith(" needs you")).length, 1, "needs-you notifications");
    });

    await test("status is right on the screens of agents typed into a shell", async () => {
      const runsOf = [
        ...onPath.slice(1).map((name) => [name, name]),
        ["kilo", "kilo"],
        [`node ${codexJs}`, "codex"],
      ];
      const wrong = [];
      let screens = 0;
      const judge = async (what, check) => {
        screens++;
        if (!(await d.reached(check, what, 8000))) wrong.push(what);
      };
      for (const [line, id] of runsOf) {
        const ctl = newCtl();
        const agent = (s) => pane(s).agentId === id;
        await d.typeInto(shellPane, `${line} ${ctl}\r`);
        await judge(`${id}: the trust dialog needs you`, (s) => agent(s) && pane(s).state === "needs_you");
        await d.typeInto(shellPane, "1\r");
        await judge(`${id}: at work`, (s) => agent(s) && pane(s).state === "working");
        step(ctl, "ask");
        await judge(`${id}: the approval needs you`, (s) => agent(s) && pane(s).state === "needs_you");
        await d.typeInto(shellPane, "1\r");
        await judge(`${id}: finished`, (s) => agent(s) && (pane(s).state === "done" || pane(s).state === "idle"));
        step(ctl, "bye");
        await judge(`${id}: a shell again`, isShell);
        await d.until(isShell, `${id} ended`);
      }
      const right = screens - wrong.length;
      console.log(`  status right on ${right} of ${screens} screens (${Math.round((100 * right) / screens)} %)${wrong.length ? `; wrong: ${wrong.join(", ")}` : ""}`);
      assert(right >= 0.9 * screens, `status right on ${right} of ${screens} screens: ${wrong.join(", ")}`);
    });
  } finally {
    await app.close();
    services.kill();
    await waitFor(() => programPids(home.home).length === 0, "the program to end", 20000).catch(() => undefined);
    home.remove();
  }
}

// ---------------------------------------------------------------- resume

{
  const home = freshHome();
  seedSettings(home, { confirmCloseWorking: false });
  const npmBin = join(home.home, ".npm-global/bin");
  mkdirSync(npmBin, { recursive: true });
  symlinkSync(join(root, "e2e/fake_codex.sh"), join(npmBin, "codex"));
  const project = join(home.home, "project");
  mkdirSync(project);
  const argsLog = join(home.home, "codex-args.log");
  const store = join(home.env.XDG_CONFIG_HOME, "Corvane", "session.json");

  await test("two Codex panes in one folder each come back with their own conversation", async () => {
    let app = await launch({ home, env: { SHELL: "/bin/bash" } });
    let d = driver(app.page);
    let before;
    try {
      await d.until((s) => s.ready && s.focusedPaneId && s.panes[s.focusedPaneId].ptyId, "a running shell pane");
      const ids = [];
      ids.push(await app.page.execute((cwd) => window.__corvane_e2e_terminal.plugins.new_pane({ agentId: "codex", cwd, where: "tab" }), project));
      ids.push(await app.page.execute((cwd, target) => window.__corvane_e2e_terminal.plugins.new_pane({ agentId: "codex", cwd, where: "right", targetPaneId: target }), project, ids[0]));
      // Each pane has worked, and knows the conversation its agent printed.
      before = await d.until((s) => ids.every((id) => s.panes[id]?.sessionId && s.panes[id].used), "both conversations known");
      for (const id of ids) {
        const printed = (await d.screen(id)).find((l) => l.startsWith("session "));
        assertEqual(printed, `session ${before.panes[id].sessionId}`, "the pane's recorded conversation");
      }
      assert(before.panes[ids[0]].sessionId !== before.panes[ids[1]].sessionId, "two conversations");
      await waitFor(async () => {
        await app.page.executeAsync((done) =>
          window.__corvane_e2e_terminal.plugins.save_session().then(() => window.__corvane_e2e.flush_stores()).then(() => done()),
        );
        const doc = existsSync(store) && JSON.parse(readFileSync(store, "utf8"));
        return doc && ids.every((id) => doc.panes.find((p) => p.id === id)?.sessionId === before.panes[id].sessionId);
      }, "the conversations saved with the layout");
    } finally {
      await app.close();
    }
    await waitFor(() => programPids(home.home).length === 0, "the program to end", 20000);

    app = await launch({ home, env: { SHELL: "/bin/bash" } });
    d = driver(app.page);
    try {
      const codexPanes = Object.values(before.panes).filter((p) => p.agentId === "codex").map((p) => p.id);
      const after = await d.until((s) => s.ready && codexPanes.every((id) => s.panes[id]?.ptyId), "both restored panes running");
      for (const id of codexPanes) {
        const own = before.panes[id].sessionId;
        await waitFor(async () => (await d.screen(id)).some((l) => l === `session ${own}`), `pane ${id} back in its own conversation`);
        assertEqual(after.panes[id].sessionId, own, "the restored pane's conversation");
      }
      // One line of arguments per start: two new conversations, then each pane's own.
      const starts = readFileSync(argsLog, "utf8").split("\n").slice(0, -1);
      assertEqual(starts.slice(0, 2), ["", ""], "the agents' arguments at first");
      const resumed = starts.slice(2).sort();
      assertEqual(resumed, codexPanes.map((id) => `resume ${before.panes[id].sessionId}`).sort(), "the agents' arguments after the restart");
    } finally {
      await app.close();
      await waitFor(() => programPids(home.home).length === 0, "the program to end", 20000).catch(() => undefined);
      home.remove();
    }
  });
}

finish();
