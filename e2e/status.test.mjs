// Agent status and attention in the real window: a stand-in agent in a shell
// pane prints titles, OSC 7, 9, 9;4, 133, 777 and 7501 and prompt texts, and
// one that Corvane launches prints replies in prose and approval questions;
// the desktop around the program (notification server, taskbar listener,
// another window) is e2e/desktop_services.py on the same session bus and
// display.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { assert, assertEqual, call, finish, freshHome, launch, root, scratchDir, statusTicks, test, waitFor, waitForValue } from "./lib.mjs";

const home = freshHome();
const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
mkdirSync(data, { recursive: true });
const replies = join(root, "e2e/fake_replies.sh");
const repliesCtl = scratchDir("corvane-e2e-replies-");
writeFileSync(
  join(data, "settings.json"),
  JSON.stringify({
    settingsVersion: 3,
    onboarded: true,
    lastSeenVersion: "0.2.5",
    webgl: false,
    customAgents: [{ id: "replies", name: "Fake Agent", command: `/bin/bash ${replies} ${repliesCtl}` }],
  }),
);
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");
const project = scratchDir("corvane-e2e-other-");
const ctl = scratchDir("corvane-e2e-agent-");

const agent = join(root, "e2e/fake_agent.sh");
const step = (name) => writeFileSync(join(ctl, name), "");
const repliesStep = (name) => writeFileSync(join(repliesCtl, name), "");

// The desktop's side.
const events = [];
const services = spawn("/usr/bin/python3", [join(root, "e2e/desktop_services.py")], {
  stdio: ["pipe", "pipe", "inherit"],
});
createInterface({ input: services.stdout }).on("line", (line) => events.push(JSON.parse(line)));
await waitFor(() => events.some((e) => e.ready), "the notification server", 20000);
const notes = () => events.filter((e) => e.notify).map((e) => e.notify);
const launcher = () => events.filter((e) => e.launcher).map((e) => e.launcher);

const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;

const snapshot = () =>
  page.execute(() => {
    const s = window.__corvane_e2e?.getState();
    if (!s) return null;
    const space = s.spaces.find((sp) => sp.id === s.activeSpaceId);
    return {
      ready: s.ready,
      focused: s.focusedPaneId,
      windowFocused: s.windowFocused,
      activeSpace: space?.name ?? null,
      activeTab: space?.activeTabId ?? null,
      panes: s.panes,
      frames: document.querySelectorAll(".pane-frame").length,
      chimes: window.__corvane_e2e_status?.chimes() ?? [],
    };
  });
// On a timeout the error shows the panes as they were last seen.
const until = (check, what, ms) =>
  waitForValue(snapshot, check, what, ms, async (last) => {
    const panes = Object.values(last?.panes ?? {}).map(({ id, state, agentId, title, cwd, activity }) => ({ id, state, agentId, title, cwd, activity }));
    const rows = last?.focused ? await screen(last.focused) : [];
    return `panes ${JSON.stringify(panes)}; screen ${JSON.stringify(rows.filter(Boolean).slice(-8))}`;
  });
const screen = (id) => page.execute((id) => window.__corvane_e2e_terminal.screen(id), id);
// Typing goes to the pane whose terminal holds the keyboard focus.
const typingGoesTo = (id) =>
  waitFor(
    () => page.execute((id) => document.activeElement?.closest(".pane-frame")?.getAttribute("data-pane-id") === id, id),
    "the pane's terminal to take the keyboard focus",
  );
const type = async (text) => {
  for (const ch of text) await page.keys([ch]);
};
const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
const windowId = () => xdotool("search", "--onlyvisible", "--limit", "1", "--name", "^Corvane");
const xprop = (...props) => execFileSync("xprop", ["-id", windowId(), ...props], { encoding: "utf8" });
const focusWindow = (name) => xdotool("windowfocus", "--sync", xdotool("search", "--onlyvisible", "--limit", "1", "--name", name));

// The user turns to another window; answers how much the desktop and the
// page had seen by then.
const leaveWindow = async () => {
  focusWindow("^focus-thief$");
  const s = await until((x) => !x.windowFocused, "the window to lose the focus");
  return { notes: notes().length, launcher: launcher().length, chimes: s.chimes.length };
};
const backToWindow = async () => {
  focusWindow("^Corvane");
  await until((s) => s.windowFocused, "the window focused");
};

let agentPane;
// A little over the page's shortest time between two chimes (1.2 s), and
// when the journeys last heard one.
const CHIME_GAP_MS = 1300;
let chimedAt = 0;
let repliesPane;
try {
  const first = await until((s) => s.ready && s.focused && s.panes[s.focused].ptyId, "a running shell pane");
  agentPane = first.focused;

  await test("after cd the header, a new split and the saved session use the new folder", async () => {
    const sub = join(home.home, "sub dir");
    await typingGoesTo(agentPane);
    await type("mkdir -p 'sub dir' && cd 'sub dir'\n");
    await until((s) => s.panes[agentPane].cwd === sub, "the pane's folder to follow cd");
    const header = await page.execute(
      (id) => document.querySelector(`.pane-frame[data-pane-id="${id}"] .pane-cwd`)?.textContent,
      agentPane,
    );
    assertEqual(header, "~/sub dir", "the pane header");
    await page.keys(["Control", "Shift", "d"]);
    const split = await until((s) => s.frames === 2 && s.focused !== agentPane && s.panes[s.focused].ptyId, "a split");
    assertEqual(split.panes[split.focused].cwd, sub, "the split's folder");
    await typingGoesTo(split.focused);
    await type("pwd\n");
    await waitFor(async () => (await screen(split.focused)).some((l) => l === sub), "the split's shell in the new folder");
    const saved = await waitFor(async () => {
      await page.executeAsync((done) =>
        window.__corvane_e2e_terminal.plugins
          .save_session()
          .then(() => window.__corvane_e2e.flush_stores())
          .then(() => done()),
      );
      const doc = JSON.parse(readFileSync(join(data, "session.json"), "utf8"));
      return doc.panes?.length === 2 ? doc : null;
    }, "the session with the split saved");
    assertEqual(saved.panes.map((p) => p.cwd), [sub, sub], "the saved folders");
    await page.keys(["Control", "Shift", "w"]);
    await until((s) => s.frames === 1 && s.focused === agentPane, "the split closed");
  });

  await test("an agent out of sight: working, then needs you with title, urgency, notification and chime", async () => {
    // A long command line: sent to the shell in one piece.
    await page.execute((id, line) => window.__corvane_e2e_terminal.plugins.type_into_pane(id, line), agentPane, `${agent} ${ctl}\r`);
    const working = await until(
      (s) => s.panes[agentPane].agentId === "claude" && s.panes[agentPane].state === "working",
      "the detected agent at work",
    );
    assertEqual(working.panes[agentPane].progress, { state: 1, value: 40 }, "the pane's progress");
    // The agent's pane goes out of sight behind a new tab, and the user
    // switches to another window.
    await page.keys(["Control", "Shift", "t"]);
    await until((s) => s.frames === 1 && s.focused !== agentPane, "a new tab in front");
    focusWindow("^focus-thief$");
    await until((s) => !s.windowFocused, "the window to lose the focus");
    step("ask");
    const s = await until((x) => x.panes[agentPane].state === "needs_you", "needs you");
    await waitFor(() => /"Corvane · 1 needs you"/.test(xprop("_NET_WM_NAME")), "the window title");
    await waitFor(() => /urgency/i.test(xprop("WM_HINTS")), "the urgency hint");
    const note = await waitFor(() => notes().find((n) => n.summary.endsWith(" needs you")), "the needs-you notification");
    assertEqual(
      [note.summary, note.body, note.actions.includes("default"), note.desktopEntry],
      ["Claude Code needs you", "Fix &lt;b&gt;parser&lt;/b&gt; &amp; tests · Home", true, "dev.corvane.Corvane"],
      "the notification",
    );
    const osc9 = await waitFor(() => notes().find((n) => n.summary === "Corvane"), "the agent's own notification");
    assertEqual(osc9.body, "Compiled the parser", "the OSC 9 notification's body");
    await waitFor(() => launcher().some((l) => l.urgent && l.progress === 1 && l["progress-visible"]), "the taskbar entry");
    assert(launcher().every((l) => l.uri === "application://dev.corvane.Corvane.desktop"), "our desktop id");
    assertEqual(s.chimes, ["needs"], "chimes");
  });

  await test("a click on the notification reveals the pane", async () => {
    const note = notes().find((n) => n.summary.endsWith(" needs you"));
    services.stdin.write(`invoke ${note.id}\n`);
    const s = await until((x) => x.focused === agentPane && x.frames === 1, "the agent's pane in front");
    assertEqual(s.activeTab, s.panes[agentPane].tabId, "the agent's tab");
    focusWindow("^Corvane");
    await until((x) => x.windowFocused, "the window focused");
    await waitFor(() => !/urgency/i.test(xprop("WM_HINTS")), "the urgency hint cleared");
  });

  await test("answered, working, done, and idle after being seen; no chime in sight", async () => {
    await type("1\n");
    await until((s) => s.panes[agentPane].state === "working", "working again");
    const before = notes().length;
    step("finish");
    const done = await until((s) => s.panes[agentPane].state === "done", "done", 15000);
    assertEqual(done.panes[agentPane].progress ?? null, null, "the progress removed");
    const idle = await until((s) => s.panes[agentPane].state === "idle", "idle once seen");
    assertEqual(idle.chimes, ["needs"], "chimes");
    assertEqual(notes().length, before, "notifications");
    assert(/"Corvane"/.test(xprop("_NET_WM_NAME")), "the plain window title");
  });

  await test("Ctrl+Shift+J reveals the waiting agent from another space", async () => {
    const sent = await call(page, "e2e_emit", { event: "open-request", payload: { cwd: project, agent: null } });
    assert(sent.ok, JSON.stringify(sent));
    await until((s) => s.activeSpace !== "Home" && s.panes[s.focused]?.ptyId, "the other space");
    step("again");
    await until((s) => s.panes[agentPane].state === "working", "the agent at work out of sight");
    step("ask2");
    const waiting = await until((s) => s.panes[agentPane].state === "needs_you", "the agent waiting");
    assertEqual(waiting.chimes, ["needs", "needs"], "chimes");
    await waitFor(() => notes().find((n) => n.summary === "Stand-in agent" && n.body === "A second question"), "the OSC 777 notification");
    focusWindow("^Corvane");
    xdotool("key", "--clearmodifiers", "ctrl+shift+j");
    const s = await until((x) => x.activeSpace === "Home" && x.focused === agentPane, "the agent's pane revealed");
    assertEqual(s.frames, 1, "one pane on screen");
  });

  await test("the shell's prompt ends the agent and its last screen is no longer read", async () => {
    await type("1\n");
    await until((s) => s.panes[agentPane].state !== "needs_you", "answered");
    step("bye");
    await until((s) => s.panes[agentPane].agentId == null && s.panes[agentPane].state === "none", "a plain shell again");
    await waitFor(async () => (await screen(agentPane)).some((l) => l.startsWith("Do you want to proceed?")), "the agent's last screen");
    // The banner scan (one every five ticks) has looked at the screen.
    await statusTicks(page, 5);
    const s = await snapshot();
    assertEqual([s.panes[agentPane].agentId ?? null, s.panes[agentPane].state], [null, "none"], "the pane after the agent");
    assert(/"Corvane"/.test(xprop("_NET_WM_NAME")), "nobody waits");
  });
  await test("a launched agent out of sight: replies in prose raise nothing, its question exactly one notification", async () => {
    await backToWindow();
    const spaceId = await page.execute(() => window.__corvane_e2e.getState().activeSpaceId);
    const id = (repliesPane = await page.execute(
      (spaceId) => window.__corvane_e2e_terminal.plugins.new_pane({ spaceId, agentId: "replies", where: "tab" }),
      spaceId,
    ));
    await waitFor(async () => (await page.execute((id) => window.__corvane_e2e_terminal.screen(id), id)).includes("Ready."), "the launched agent ready");
    // The user's task: what the agent says from then on is its doing (what it
    // showed at start is not).
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.type_into_pane(id, "explain the sign-in\r"), id);
    await until((s) => s.panes[id].used && s.panes[id].state === "idle", "the task taken, in sight");
    await page.keys(["Control", "Shift", "t"]);
    await until((s) => s.frames === 1 && s.focused !== id && s.panes[s.focused]?.ptyId, "a new tab in front");
    const from = await leaveWindow();

    repliesStep("prose");
    // The activity comes from the same tick's scan that follows the status.
    const read = await until((s) => s.panes[id].activity === "Users can also sign in with their Google account.", "the replies read");
    assertEqual(read.panes[id].state, "idle", "the agent after replies in prose");
    assertEqual(read.chimes.length, from.chimes, "chimes after the replies");

    repliesStep("ask");
    const asked = await until((s) => s.panes[id].state === "needs_you", "the agent's question");
    chimedAt = Date.now();
    const note = await waitFor(() => notes().slice(from.notes).find((n) => n.summary === "Fake Agent needs you"), "the needs-you notification");
    assertEqual(note.body, "fix the parser · Home", "the body without the agent's state marks, the space named once");
    await waitFor(() => launcher().slice(from.launcher).some((l) => l.urgent), "the urgent taskbar entry");
    const tab = await page.execute((tabId) => {
      const label = document.querySelector(`.tab[data-tab-id="${tabId}"] .tab-label`);
      return label && { text: label.textContent, color: getComputedStyle(label).color };
    }, asked.panes[id].tabId);
    assertEqual(tab, { text: "Fake Agent · ✋ Action Required | fix the parser | Home", color: "rgb(255, 190, 79)" }, "the waiting tab");
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.type_into_pane(id, "1\r"), id);
    const answered = await until((s) => s.panes[id].activity === "Ran the tests: all pass.", "the reply after the answer");
    assertEqual(answered.panes[id].state, "done", "the agent after its answer");
    assertEqual(notes().slice(from.notes).map((n) => n.summary), ["Fake Agent needs you"], "notifications");
    assertEqual(answered.chimes.slice(from.chimes), ["needs"], "chimes");
  });

  await test("with notifications off a waiting agent chimes, and neither notifies nor marks the taskbar entry urgent", async () => {
    await page.execute(() => window.__corvane_e2e.update_settings({ notifications: false }));
    await backToWindow();
    await waitFor(() => launcher().at(-1)?.urgent === false, "the urgency cleared");
    const from = await leaveWindow();
    // A chime within the page's gap after the last one stays silent.
    await waitFor(() => Date.now() - chimedAt > CHIME_GAP_MS, "the gap after the last chime", CHIME_GAP_MS + 1000);
    repliesStep("ask2");
    const s = await until((x) => x.panes[repliesPane].state === "needs_you", "the agent waiting");
    await waitFor(() => launcher().slice(from.launcher).some((l) => l["progress-visible"] && l.progress === 1), "the paused taskbar bar");
    await waitFor(() => /"Corvane · 1 needs you"/.test(xprop("_NET_WM_NAME")), "the window title");
    assert(launcher().slice(from.launcher).every((l) => !l.urgent), "the taskbar entry is never urgent");
    assert(!/urgency/i.test(xprop("WM_HINTS")), "no urgency hint");
    assertEqual(s.chimes.slice(from.chimes), ["needs"], "chimes");
    assertEqual(notes().length, from.notes, "notifications");
  });
} finally {
  await app.close();
  services.kill();
  home.remove();
}
finish();
