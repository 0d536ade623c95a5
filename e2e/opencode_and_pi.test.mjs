// OpenCode and Pi, the real programs (pinned in e2e/agents, installed into
// the build folder by scripts/setup_agents.sh), in the real window, each
// answering the scripted model server of e2e/model_server.mjs offline, typed
// to with real X input: a quiet start, each pane's own conversation back
// after a restart with two panes of each program in one folder, and the
// program's own quit leaving a plain shell.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, finish, launch, waitFor } from "./lib.mjs";
import { agentsDir, agentsInstalled, watchConnections } from "./agents/rig.mjs";
import { agentDriver, agentsHome, checksKeepingHome, desktopServices, quitByCloseButton, screensSettle, watchStates } from "./agents/driver.mjs";
import { QUICK_ANSWER } from "./model_server.mjs";

if (!agentsInstalled()) {
  console.log(`skipped: the agent programs are not installed in ${agentsDir} (scripts/setup_agents.sh puts them there)`);
  process.exit(0);
}

// Each program ready for a prompt, and how it is quit.
const PROGRAMS = {
  opencode: { ready: (rows) => rows.some((r) => r.includes("Ask anything")), quit: "/exit" },
  pi: { ready: (rows) => rows.some((r) => /\bpi v\d/.test(r)) && rows.filter((r) => /^─{20}/.test(r)).length >= 2, quit: "/quit" },
};
// Two panes of each program in one folder; the program of each.
const PANES = { opencode: "opencode", pi: "pi", opencode2: "opencode", pi2: "pi" };

const { home, project, server, env } = await agentsHome();
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");

const services = await desktopServices();
const notes = services.notes;
const connections = watchConnections(home.home);

// A failed check keeps the home, with the model server's log of requests.
const { check, failed } = checksKeepingHome();

const ids = {};
const prompt = (name) => `hello, a quick one for ${name}`;
// A row showing that pane's prompt ("pi", not "pi2").
const showsPrompt = (rows, name) => rows.some((r) => new RegExp(`${prompt(name)}(?!\\w)`).test(r));

const quit = (app) => quitByCloseButton(app, home);

let app = await launch({ home, env });
let d = agentDriver(app.page, { home, server });
try {
  await d.until((s) => s.ready && s.focusedPaneId && s.panes[s.focusedPaneId].ptyId, "a running shell pane");
  const newPane = (agentId, where, target) => d.newPane(agentId, project, where, target);

  await check("OpenCode and Pi start quietly: neither working nor done, no notification, before a prompt", async () => {
    // OpenCode makes its database at its first start, and two first starts
    // at once race on it (one ends with its migration's SQL error): the
    // second OpenCode pane comes once the first is up.
    ids.opencode = await newPane("opencode", "tab");
    const first = watchStates(d, [ids.opencode]);
    await d.screenShows(ids.opencode, PROGRAMS.opencode.ready, "opencode ready for a prompt");
    ids.pi = await newPane("pi", "right", ids.opencode);
    ids.opencode2 = await newPane("opencode", "down", ids.opencode);
    ids.pi2 = await newPane("pi", "down", ids.pi);
    const all = Object.values(ids);
    const states = watchStates(d, all.filter((id) => id !== ids.opencode));
    for (const [name, id] of Object.entries(ids)) await d.screenShows(id, PROGRAMS[PANES[name]].ready, `${name} ready for a prompt`);
    await screensSettle(d, all, "the start-up screens to settle");
    const seen = { ...(await first.stop()), ...(await states.stop()) };
    const s = await d.snapshot();
    const wrong = Object.entries(ids).filter(([, id]) => seen[id].some((x) => x.state === "working" || x.state === "done") || s.panes[id].used);
    assertEqual(wrong.map(([name, id]) => `${name}: ${seen[id].map((x) => x.state).join(" → ")}`), [], "panes whose start-up was taken for work");
    assertEqual(notes(), [], "notifications from start-up");
  });

  await check("a quick answer in each pane; each pane knows its own conversation", async () => {
    for (const [name, id] of Object.entries(ids)) {
      await d.send(id, prompt(name));
      await d.screenShows(id, (rows) => rows.some((r) => r.includes(`${QUICK_ANSWER} `) && r.includes(name)), `${name}'s answer`);
    }
    const s = await d.until(
      (s) => Object.values(ids).every((id) => s.panes[id].used && s.panes[id].sessionId),
      "every pane used, with its conversation known",
      20000,
    );
    const sessions = Object.values(ids).map((id) => s.panes[id].sessionId);
    assertEqual(new Set(sessions).size, sessions.length, "conversations, one per pane");
  });
} finally {
  await quit(app);
}

// ---------------------------------------------------------------- after a restart

app = await launch({ home, env });
d = agentDriver(app.page, { home, server });
try {
  await check("after a restart each pane comes back to its own conversation, never another's", async () => {
    await d.until((s) => s.ready && Object.values(ids).every((id) => s.panes[id]), "the restored layout", 60000);
    const wrong = [];
    for (const [name, id] of Object.entries(ids)) {
      await d.focus(id);
      const others = Object.keys(ids).filter((n) => n !== name);
      let rows = [];
      const back = await waitFor(async () => {
        rows = await d.scrollback(id);
        return showsPrompt(rows, name);
      }, `${name}'s own prompt`, 60000, 200).then(() => true, () => false);
      if (!back) wrong.push(`${name} did not resume its conversation: ${JSON.stringify(rows.filter(Boolean).slice(-12))}`);
      const foreign = others.filter((n) => showsPrompt(rows, n));
      if (foreign.length) wrong.push(`${name} shows another pane's conversation: ${foreign.join(", ")}`);
    }
    assertEqual(wrong, [], "panes after the restart");
  });

  await check("OpenCode's /exit and Pi's /quit leave a plain shell pane that runs typed commands", async () => {
    const quitting = { opencode2: ids.opencode2, pi2: ids.pi2 };
    for (const [name, id] of Object.entries(quitting)) {
      await d.type(id, PROGRAMS[PANES[name]].quit);
      await d.screenShows(id, (rows) => rows.some((r) => r.includes(PROGRAMS[PANES[name]].quit)), `${name}'s quit typed`, 20000);
      await d.key(id, "Return");
    }
    await d.until(
      (s) => Object.values(quitting).every((id) => !s.panes[id].launchedAgent && s.panes[id].agentId == null && s.panes[id].state === "none"),
      "the two panes plain shells",
      30000,
    );
    // What the user sees: the headers name no agent and show no status, the
    // status bar counts the two agents left.
    const seen = await app.page.execute((panes) => ({
      headers: panes.map((id) => ({
        name: document.querySelector(`.pane-frame[data-pane-id="${id}"] .pane-name`)?.textContent ?? "",
        status: document.querySelector(`.pane-frame[data-pane-id="${id}"] .pane-status`)?.textContent ?? null,
      })),
      bar: document.querySelector(".statusbar")?.textContent ?? "",
    }), Object.values(quitting));
    for (const h of seen.headers) {
      assert(!/OpenCode|\bPi\b/.test(h.name), `a header still names the agent: ${h.name}`);
      assertEqual(h.status, null, `the status of the shell pane "${h.name}"`);
    }
    assert(!/[34] agents? idle/.test(seen.bar), `the status bar still counts the ended agents: ${seen.bar}`);
    for (const [name, id] of Object.entries(quitting)) {
      await d.type(id, "echo shell-$((6*7))");
      await d.key(id, "Return");
      await d.screenShows(id, (rows) => rows.some((r) => r.trim() === "shell-42"), `${name}'s shell running the command`, 20000);
    }
  });

  await check("neither program reached beyond 127.0.0.1", async () => {
    assertEqual(connections.stop(), [], "connections of the agent programs");
  });
} finally {
  connections.stop();
  await quit(app).catch((e) => console.log(`  the second close: ${e.message}`));
  await server.close();
  services.kill();
  if (failed()) console.log(`the model server's requests: ${join(home.home, "model-requests.log")}`);
  else home.remove();
}
finish();
