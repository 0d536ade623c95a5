// Codex, the real program (pinned in e2e/agents, installed into the build
// folder by scripts/setup_agents.sh), in the real window, answering the
// scripted model server of e2e/model_server.mjs offline, typed to with real X
// input. Every Codex of one user shares one background server, started by the
// first Codex and outliving it, which holds every conversation open: panes
// of one folder, one started while the first runs and two after it quit, each
// come back to their own conversation through two restarts, none to
// another's. A pane refused for its usage limit comes back with its status
// afresh: the refusal drawn again is history, no wait.
import { centreOf, finish, launch, windowOf } from "./lib.mjs";
import { agentsDir, agentsInstalled } from "./agents/rig.mjs";
import { agentDriver, agentsHome, checksKeepingHome, quitByCloseButton, watchStates, xdotool } from "./agents/driver.mjs";
import { QUICK_ANSWER } from "./model_server.mjs";

if (!agentsInstalled()) {
  console.log(`skipped: the agent programs are not installed in ${agentsDir} (scripts/setup_agents.sh puts them there)`);
  process.exit(0);
}

const ready = (rows) => rows.some((r) => r.includes("Ask Codex to do anything"));
const { home, project, server, env } = await agentsHome();
const { check, failed } = checksKeepingHome();

// The panes, and the prompts each was sent, across restarts.
const ids = {};
const sent = {};
const prompt = (name, round) => (round === 0 ? `hello, a quick one for ${name}` : `back again after restart ${round}, ${name}`);
const RESUMING = ["second", "third", "fourth"];

// A prompt sent and its answer on screen (the answer ends with the prompt's
// last word in brackets).
async function ask(d, name, round) {
  const text = prompt(name, round);
  (sent[name] ??= []).push(text);
  await d.send(ids[name], text);
  await d.screenShows(ids[name], (rows) => rows.some((r) => r.includes(`${QUICK_ANSWER} [${name}]`)), `${name}'s answer`);
}

// Every resuming pane shows its own latest prompt (a resumed Codex shows the
// latest turns), and no prompt of another pane's; `sessions` the
// conversation each had before.
async function eachBackToItsOwn(d, round, sessions) {
  const wrong = [];
  for (const name of RESUMING) {
    const id = ids[name];
    await d.focus(id);
    let rows = [];
    const back = await waitForRows(d, id, (r) => (rows = r) && r.some((row) => row.includes(sent[name].at(-1))));
    if (!back) wrong.push(`${name} did not resume its conversation: ${JSON.stringify(rows.filter(Boolean).slice(-12))}`);
    const foreign = Object.entries(sent).filter(([n]) => n !== name).flatMap(([, texts]) => texts).filter((t) => rows.some((r) => r.includes(t)));
    if (foreign.length) wrong.push(`${name} shows another pane's prompts: ${foreign.join(", ")}`);
  }
  const s = await d.snapshot();
  for (const name of RESUMING)
    if (s.panes[ids[name]].sessionId !== sessions[name]) wrong.push(`${name}: conversation ${s.panes[ids[name]].sessionId}, was ${sessions[name]}`);
  if (wrong.length) throw new Error(`after restart ${round}:\n     ${wrong.join("\n     ")}`);
}

async function waitForRows(d, id, test) {
  const end = Date.now() + 90000;
  while (Date.now() < end) {
    if (test(await d.scrollback(id))) return true;
    await new Promise((r) => setTimeout(r, 200));
  }
  return false;
}

let sessions = {};
let app = await launch({ home, env });
let d = agentDriver(app.page, { home, server });
try {
  await d.until((s) => s.ready && s.focusedPaneId && s.panes[s.focusedPaneId].ptyId, "a running shell pane");

  await check("Codex panes of one folder sharing one server: each knows its own conversation", async () => {
    ids.first = await d.newPane("codex", project, "tab");
    await d.screenShows(ids.first, ready, "the first Codex ready");
    await ask(d, "first", 0);
    // Started while the first runs.
    ids.second = await d.newPane("codex", project, "right", ids.first);
    await d.screenShows(ids.second, ready, "the second Codex ready");
    await ask(d, "second", 0);
    // The first quits; the server it started stays, in no pane.
    await d.type(ids.first, "/quit");
    await d.screenShows(ids.first, (rows) => rows.some((r) => r.includes("/quit")), "/quit typed", 20000);
    await d.key(ids.first, "Return");
    await d.until((s) => !s.panes[ids.first].launchedAgent && s.panes[ids.first].state === "none", "the first pane a plain shell", 30000);
    // Two more after it, started at once.
    ids.third = await d.newPane("codex", project, "down", ids.second);
    ids.fourth = await d.newPane("codex", project, "down", ids.first);
    for (const name of ["third", "fourth"]) await d.screenShows(ids[name], ready, `the ${name} Codex ready`);
    for (const name of ["third", "fourth"]) await ask(d, name, 0);
    const s = await d.until((s) => RESUMING.every((n) => s.panes[ids[n]].used && s.panes[ids[n]].sessionId), "each pane's conversation known", 30000);
    sessions = Object.fromEntries(RESUMING.map((n) => [n, s.panes[ids[n]].sessionId]));
    if (new Set(Object.values(sessions)).size !== RESUMING.length) throw new Error(`conversations shared: ${JSON.stringify(sessions)}`);
  });
  await check("a Codex pane refused for its usage limit waits it out", async () => {
    ids.limited = await d.newPane("codex", project, "tab");
    await d.screenShows(ids.limited, ready, "the limited Codex ready");
    sent.limited = ["LIMIT check the quota"];
    await d.send(ids.limited, sent.limited[0]);
    await d.screenShows(ids.limited, (rows) => rows.join(" ").includes("hit your usage limit"), "Codex's usage-limit message");
    const waiting = (s) => s.panes[ids.limited].state === "working" && /^Usage limit · resets /.test(s.panes[ids.limited].activity ?? "");
    await d.until(waiting, "the pane waiting out the limit", 20000);
    await d.until((s) => s.panes[ids.limited].sessionId, "its conversation known", 20000);
  });
} finally {
  await quitByCloseButton(app, home);
}

// The pane refused for its limit, restored: Codex draws the conversation
// again, refusal and all, and sits at its empty prompt.
async function restoredAfterLimit(d) {
  const id = ids.limited;
  const before = watchStates(d, [id]);
  await d.focus(id);
  await d.screenShows(id, (rows) => rows.join(" ").includes("hit your usage limit") && ready(rows), "the conversation drawn again, refusal and all");
  // Once the restored screen has been read, its status is settled.
  const s = await d.until((s) => s.panes[id].activity, "the restored screen read", 20000);
  if (s.panes[id].state === "working" || /^Usage limit/.test(s.panes[id].activity)) throw new Error(`restored as ${s.panes[id].state} (${s.panes[id].activity})`);
  // A click into the terminal sends nothing.
  const at = await centreOf(app.page, `.pane-frame[data-pane-id="${id}"] .xterm-screen`);
  xdotool("mousemove", "--window", windowOf(home), String(at.x), String(at.y));
  xdotool("click", "1");
  // Asked again: answered, and the answer is the activity.
  const text = "hello, a quick one for limited";
  sent.limited.push(text);
  await d.send(id, text);
  await d.screenShows(id, (rows) => rows.some((r) => r.includes(`${QUICK_ANSWER} [limited]`)), "the answer");
  await d.until((s) => s.panes[id].activity === `${QUICK_ANSWER} [limited].`, "the answer as the activity", 20000);
  const seen = (await before.stop())[id];
  const first = seen.findIndex((x) => x.state === "working");
  const early = seen.slice(0, first < 0 ? seen.length : first).filter((x) => x.state !== "idle");
  if (early.length) throw new Error(`before the prompt: ${seen.map((x) => `${x.state} (${x.activity})`).join(" → ")}`);
}

for (const round of [1, 2]) {
  app = await launch({ home, env });
  d = agentDriver(app.page, { home, server });
  try {
    await check(`after restart ${round} each pane is back to its own conversation, none to another's`, async () => {
      await d.until((s) => s.ready && Object.values(ids).every((id) => s.panes[id]), "the restored layout", 60000);
      await eachBackToItsOwn(d, round, sessions);
      // The pane whose Codex quit is a shell again, with no conversation.
      const s = await d.snapshot();
      if (s.panes[ids.first].launchedAgent || s.panes[ids.first].agentId) throw new Error(`the first pane came back as ${s.panes[ids.first].agentId}`);
      // And each goes on where it was.
      for (const name of RESUMING) await ask(d, name, round);
      const after = await d.until((s) => RESUMING.every((n) => s.panes[ids[n]].sessionId === sessions[n]), "the conversations kept", 10000).catch(() => d.snapshot());
      const moved = RESUMING.filter((n) => after.panes[ids[n]].sessionId !== sessions[n]);
      if (moved.length) throw new Error(`conversations changed: ${moved.map((n) => `${n} ${after.panes[ids[n]].sessionId}`).join(", ")}`);
    });
    if (round === 1)
      await check("the pane refused for its usage limit comes back afresh: no wait, a click settles nothing, its next answer is the activity", () =>
        restoredAfterLimit(d),
      );
  } finally {
    await quitByCloseButton(app, home);
  }
}

await server.close();
if (failed()) console.log(`the model server's requests: ${home.home}/model-requests.log`);
else home.remove();
finish();
