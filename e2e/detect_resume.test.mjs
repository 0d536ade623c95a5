// Agents typed into a shell are known by their process, whatever their
// screens show; agent panes come back after a restart with their own
// conversation. The desktop around the program (notification server, another
// window) is e2e/desktop_services.py on the same session bus and display.
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { assert, assertEqual, centreOf, finish, freshHome, hostPaneChecks, launch, programPids, root, seedSettings, statusTicks, test, waitFor, waitForValue } from "./lib.mjs";

const typedAgent = join(root, "e2e/fake_typed_agent.sh");

// A page driven through its automation hooks.
function driver(page) {
  const snapshot = () => page.execute(() => window.__corvane_e2e?.getState() ?? null);
  const screen = (id) => page.execute((id) => window.__corvane_e2e_terminal.screen(id), id);
  const until = (check, what, ms) =>
    waitForValue(snapshot, check, what, ms, (last) => {
      const panes = Object.values(last?.panes ?? {}).map(({ id, state, used, agentId, sessionId, ptyId }) => ({ id, state, used, agentId, sessionId, ptyId }));
      return `ready ${last?.ready}, focused ${last?.focusedPaneId}; panes ${JSON.stringify(panes)}`;
    });
  // Whether the condition came about in time, for figures.
  const reached = (check, what, ms) => until(check, what, ms).then(() => true, () => false);
  const typeInto = (id, text) => page.execute((id, text) => window.__corvane_e2e_terminal.plugins.type_into_pane(id, text), id, text);
  return { page, snapshot, screen, until, reached, typeInto };
}

// Agents that printed their start-up (an update with its spinner, their
// conversation id) and wait for a task: idle, not used, never done.
async function startedQuietly(d, ids) {
  const seen = new Set();
  await waitFor(async () => {
    const s = await d.snapshot();
    for (const id of ids) seen.add(s.panes[id]?.state);
    const printed = await Promise.all(ids.map(async (id) => (await d.screen(id)).some((l) => l.startsWith("session "))));
    return printed.every(Boolean) && s;
  }, "the agents started");
  // A few status ticks after the start-up ended.
  await statusTicks(d.page, 5);
  const s = await d.snapshot();
  for (const id of ids) seen.add(s.panes[id].state);
  assertEqual(ids.map((id) => [s.panes[id].state, s.panes[id].used ?? false]), ids.map(() => ["idle", false]), "the agents after their start-up");
  assert(!seen.has("done"), `a start-up taken for work done: ${[...seen].join(", ")}`);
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

// A home with the stand-in Codex where npm puts global programs, and a
// project folder.
function codexHome() {
  const home = freshHome();
  seedSettings(home, { confirmCloseWorking: false });
  const npmBin = join(home.home, ".npm-global/bin");
  mkdirSync(npmBin, { recursive: true });
  symlinkSync(join(root, "e2e/fake_codex.sh"), join(npmBin, "codex"));
  const project = join(home.home, "project");
  mkdirSync(project);
  const argsLog = join(home.home, "codex-args.log");
  const store = join(home.env.XDG_CONFIG_HOME, "Corvane", "session.json");
  return { home, project, argsLog, store };
}

{
  const { home, project, argsLog, store } = codexHome();

  await test("two Codex panes in one folder each come back with their own conversation", async () => {
    let app = await launch({ home, env: { SHELL: "/bin/bash" } });
    let d = driver(app.page);
    let before;
    try {
      await d.until((s) => s.ready && s.focusedPaneId && s.panes[s.focusedPaneId].ptyId, "a running shell pane");
      const ids = [];
      ids.push(await app.page.execute((cwd) => window.__corvane_e2e_terminal.plugins.new_pane({ agentId: "codex", cwd, where: "tab" }), project));
      ids.push(await app.page.execute((cwd, target) => window.__corvane_e2e_terminal.plugins.new_pane({ agentId: "codex", cwd, where: "right", targetPaneId: target }), project, ids[0]));
      // The update each agent makes at start is no work done.
      await startedQuietly(d, ids);
      for (const id of ids) await d.typeInto(id, "fix the tests\r");
      // Each pane has worked, and knows the conversation its agent printed.
      before = await d.until((s) => ids.every((id) => s.panes[id]?.sessionId && s.panes[id].used && s.panes[id].state !== "working"), "both conversations known");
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

// ---------------------------------------------------------------- restart

{
  const home = freshHome();
  const ctl = join(home.home, "ctl");
  mkdirSync(ctl);
  // An agent that, the first time, prints a long log that fills the screen
  // and waits; started again, it asks.
  const agent = join(home.home, "stepper.sh");
  writeFileSync(
    agent,
    `n=$(( $(cat ${ctl}/runs 2>/dev/null || echo 0) + 1 )); echo $n >${ctl}/runs
if [ $n = 1 ]; then for i in $(seq 1 120); do echo "log line $i"; done; read -r _; fi
printf 'Do you want to proceed?\\r\\n❯ 1. Yes\\r\\n  2. No\\r\\n'
read -r answer
printf '\\033[2J\\033[H⏺ Ran the tests: all pass.\\r\\n\\r\\n> '
read -r more
`,
  );
  seedSettings(home, { customAgents: [{ id: "stepper", name: "Stepper", command: `/bin/bash ${agent}` }] });

  await test("an agent pane restarted from its menu over a long log asks, and is seen asking, like a new one", async () => {
    const app = await launch({ home, env: { SHELL: "/bin/bash" } });
    const { page } = app;
    const d = driver(page);
    try {
      await d.until((s) => s.ready && s.focusedPaneId && s.panes[s.focusedPaneId].ptyId, "a running shell pane");
      const id = await page.execute(() => window.__corvane_e2e_terminal.plugins.new_pane({ agentId: "stepper", where: "tab" }));
      await waitFor(async () => (await d.screen(id)).some((l) => l === "log line 120"), "the first run's log");
      await d.until((s) => s.panes[id].agentId === "stepper" && s.panes[id].state === "idle", "the agent idle over its log");
      // Restart from the pane's menu, with the mouse.
      const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
      const win = xdotool("search", "--onlyvisible", "--limit", "1", "--name", "^Corvane");
      const centre = (sel, text) => centreOf(page, sel, `${text ?? sel} on screen`, text ?? null);
      const click = (at, button) => {
        xdotool("windowfocus", "--sync", win);
        xdotool("mousemove", "--window", win, String(at.x), String(at.y));
        xdotool("click", String(button));
      };
      click(await centre(`.pane-frame[data-pane-id="${id}"] .xterm-screen`), 3);
      click(await centre(".menu-item", "Restart"), 1);
      const asked = await d.until((s) => s.panes[id].state === "needs_you", "the restarted agent's question read");
      assert(asked.panes[id].ptyId, "the pane runs again");
      await d.until((s) => s.panes[id].activity === "Do you want to proceed?", "the question as the pane's activity");
      await d.typeInto(id, "1\r");
      await d.until((s) => s.panes[id].activity === "Ran the tests: all pass." && s.panes[id].state !== "needs_you", "the reply after the answer");
    } finally {
      await app.close();
      await waitFor(() => programPids(home.home).length === 0, "the program to end", 20000).catch(() => undefined);
      home.remove();
    }
  });
}

// ---------------------------------------------------------------- a shared Codex server

// The files a process holds open. Its descriptors come and go as it runs (a
// shell's glob opens the folder it reads): one closed between the listing
// and its reading is passed over.
function heldFiles(pid) {
  const dir = `/proc/${pid}/fd`;
  return readdirSync(dir).flatMap((fd) => {
    try {
      return [readlinkSync(join(dir, fd))];
    } catch {
      return [];
    }
  });
}

{
  const { home, project, argsLog, store } = codexHome();
  const env = { SHELL: "/bin/bash", FAKE_CODEX_SERVER: "1" };
  const printedId = async (d, id) =>
    (await waitFor(async () => (await d.screen(id)).find((l) => l.startsWith("session ")), `pane ${id}'s conversation printed`)).slice(8);
  const save = async (page) => {
    let doc;
    await waitFor(async () => {
      await page.executeAsync((done) =>
        window.__corvane_e2e_terminal.plugins.save_session().then(() => window.__corvane_e2e.flush_stores()).then(() => done()),
      );
      doc = existsSync(store) && JSON.parse(readFileSync(store, "utf8"));
      return doc && doc.panes.filter((p) => p.agentId === "codex").length === 2;
    }, "the layout saved");
    return doc;
  };

  await test("two Codex panes sharing one background server never share a conversation; the unsure one starts fresh", async () => {
    let app = await launch({ home, env });
    let d = driver(app.page);
    let first;
    let second;
    let firstId;
    try {
      await d.until((s) => s.ready && s.focusedPaneId && s.panes[s.focusedPaneId].ptyId, "a running shell pane");
      first = await app.page.execute((cwd) => window.__corvane_e2e_terminal.plugins.new_pane({ agentId: "codex", cwd, where: "tab" }), project);
      firstId = await printedId(d, first);
      // The server, forked by the first pane's Codex, holds only its file yet.
      await d.until((s) => s.panes[first].sessionId === firstId, "the first pane's conversation known");
      second = await app.page.execute((cwd, target) => window.__corvane_e2e_terminal.plugins.new_pane({ agentId: "codex", cwd, where: "right", targetPaneId: target }), project, first);
      const secondId = await printedId(d, second);
      assert(secondId !== firstId, "two conversations");
      const server = readFileSync(join(home.home, ".codex/server/pid"), "utf8").trim();
      await waitFor(() => {
        const held = heldFiles(server);
        return held.some((f) => f.includes(firstId)) && held.some((f) => f.includes(secondId));
      }, "the server holding both conversation files");
      for (const id of [first, second]) await d.typeInto(id, "fix the tests\r");
      await d.until((s) => [first, second].every((id) => s.panes[id].used && s.panes[id].state !== "working"), "both agents worked");
      // The host's checks since: the second pane's file is held in the first
      // pane's processes only, which proves nothing.
      await hostPaneChecks(app.page);
      const s = await d.snapshot();
      assertEqual([s.panes[first].sessionId, s.panes[second].sessionId ?? null], [firstId, null], "the panes' conversations");
      const doc = await save(app.page);
      assertEqual(
        [first, second].map((id) => doc.panes.find((p) => p.id === id).sessionId ?? null),
        [firstId, null],
        "the conversations saved with the layout",
      );
    } finally {
      await app.close();
    }
    await waitFor(() => programPids(home.home).length === 0, "the program to end", 20000);

    app = await launch({ home, env });
    d = driver(app.page);
    try {
      await d.until((s) => s.ready && [first, second].every((id) => s.panes[id]?.ptyId), "both restored panes running");
      await waitFor(async () => (await d.screen(first)).includes(`session ${firstId}`), "the first pane back in its conversation");
      const freshId = await printedId(d, second);
      assert(freshId !== firstId, "the second pane in a new conversation, not the first pane's");
      for (const id of [first, second]) await d.typeInto(id, "carry on\r");
      for (const id of [first, second]) await waitFor(async () => (await d.screen(id)).includes("• Done: carry on"), `pane ${id}'s work`);
      await hostPaneChecks(app.page);
      const s = await d.snapshot();
      assert(s.panes[second].sessionId !== firstId, "the second pane never takes the first pane's conversation");
      assertEqual(s.panes[first].sessionId, firstId, "the first pane's conversation");
      const starts = readFileSync(argsLog, "utf8").split("\n").slice(0, -1);
      assertEqual(starts.slice(2).sort(), ["", `resume ${firstId}`], "the agents' arguments after the restart");
    } finally {
      await app.close();
      await waitFor(() => programPids(home.home).length === 0, "the program to end", 20000).catch(() => undefined);
      home.remove();
    }
  });
}

finish();
