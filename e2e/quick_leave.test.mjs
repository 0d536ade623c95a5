// The real Codex and Gemini CLI (pinned in e2e/agents, installed into the
// build folder by scripts/setup_agents.sh) in the real window, answering the
// scripted model server of e2e/model_server.mjs offline, typed to with real X
// input: a prompt that makes the program ask before it runs a command, and
// the user gone at once, to another tab a tenth of a second after Enter, to
// another window within 0.6 s, or away the moment the question shows (Codex
// reports its own state, so its pane may need the user before anyone could
// read its question). A question the user never saw is notified, however
// quickly they left. The desktop around the program
// (notification server, another window) is e2e/desktop_services.py.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { assertEqual, finish, launch, waitFor } from "./lib.mjs";
import { agentNames, agentsDir, agentsInstalled } from "./agents/rig.mjs";
import { agentDriver, agentsHome, checksKeepingHome, desktopServices, endLeftovers, quitByCloseButton, watchStates } from "./agents/driver.mjs";

if (!agentsInstalled()) {
  console.log(`skipped: the agent programs are not installed in ${agentsDir} (scripts/setup_agents.sh puts them there)`);
  process.exit(0);
}

// Each program, ready and asking, with the tab the user leaves to: Codex
// beside the first shell in the first tab, Gemini CLI in a tab of its own.
const PROGRAMS = {
  codex: { ready: (rows) => rows.some((r) => r.includes("Ask Codex to do anything")), question: "Would you like to run the following command?", where: "right", away: "ctrl+alt+2" },
  gemini: { ready: (rows) => rows.some((r) => r.includes("Type your message")), question: "Allow execution of [Shell]?", where: "tab", away: "ctrl+alt+1" },
};
// How the user leaves once Enter is down: another tab a tenth of a second
// after it, or another window after 0.3 s.
const toTab = (away, delay) => ({ what: `to another tab ${delay} s after Enter`, after: ["sleep", delay, "key", "--clearmodifiers", away] });
const toWindow = (delay) => ({
  what: `to another window ${delay} s after Enter`,
  after: ["sleep", delay, "search", "--onlyvisible", "--limit", "1", "--name", "^focus-thief$", "windowfocus"],
});
// Or at once when the pane shows the question, before anyone could read it.
const onceAsked = (away) => ({ what: "to another tab the moment the question shows", asked: ["key", "--clearmodifiers", away] });
const leaves = (away) => [toTab(away, "0.1"), toTab(away, "0.06"), toWindow("0.3"), onceAsked(away), toWindow("0.6")];

const { home, project, server, env } = await agentsHome();
const services = await desktopServices();
const notes = services.notes;
const { check, failed } = checksKeepingHome();

const app = await launch({ home, env });
const d = agentDriver(app.page, { home, server });
try {
  await d.until((s) => s.ready && s.focusedPaneId && s.panes[s.focusedPaneId].ptyId, "a running shell pane");
  const ids = {};
  const shell = (await d.snapshot()).focusedPaneId;
  for (const [name, program] of Object.entries(PROGRAMS)) {
    ids[name] = await d.newPane(name, project, program.where, shell);
    await d.screenShows(ids[name], PROGRAMS[name].ready, `${agentNames[name]} ready for a prompt`);
  }

  for (const [name, id] of Object.entries(ids)) {
    await check(`${agentNames[name]}: a question that shows after the user left is notified, however quickly they left`, async () => {
      const missed = [];
      for (const [round, leave] of leaves(PROGRAMS[name].away).entries()) {
        const states = watchStates(d, [id]);
        const text = `please TOUCH proof_${name}_${round}.txt now`;
        await d.type(id, text);
        await d.screenShows(id, (rows) => rows.some((r) => r.includes(text.slice(-12))), `"${text}" in the input box`, 20000);
        const before = notes().filter((n) => n === `${agentNames[name]} needs you`).length;
        // Enter, and gone: one run of xdotool, so nothing comes between (or
        // gone the moment the pane needs the user). A program may take an
        // Enter soon after fast typing for part of a paste: then back, and
        // Enter again.
        await d.still(id);
        const heard = () => server.requests.some((r) => r.prompt?.includes(text));
        for (let tries = 0; ; tries++) {
          execFileSync("xdotool", ["key", "--clearmodifiers", "Return", ...(leave.after ?? [])]);
          if (await waitFor(heard, `"${text}" sent`, 5000, 100).then(() => true, () => false)) break;
          if (tries === 2) throw new Error(`"${text}" never reached the model server; the screen: ${JSON.stringify((await d.screen(id)).filter(Boolean))}`);
          await d.focus(id);
          await d.still(id);
        }
        if (leave.asked) {
          await d.until((s) => s.panes[id].state === "needs_you", `${agentNames[name]} needing you`, 30000);
          execFileSync("xdotool", leave.asked);
        }
        const noted = await waitFor(
          () => notes().filter((n) => n === `${agentNames[name]} needs you`).length > before,
          "the notification",
          30000,
        ).then(() => true, () => false);
        const seen = (await states.stop())[id].map((x) => `${x.state} (${x.activity})`).join(" → ");
        if (!noted) missed.push(`${leave.what}: no "${agentNames[name]} needs you"; the pane went ${seen}; notified ${JSON.stringify(notes())}`);
        // Back, and the command allowed.
        await d.screenShows(id, (rows) => rows.some((r) => r.includes(PROGRAMS[name].question)), `${agentNames[name]}'s question`);
        await d.key(id, "Return");
        await waitFor(() => existsSync(join(project, `proof_${name}_${round}.txt`)), "the allowed command run", 30000);
        await d.screenShows(id, PROGRAMS[name].ready, `${agentNames[name]} ready again`);
        await d.until((s) => s.panes[id].state !== "needs_you" && s.panes[id].state !== "working", "the pane settled", 20000);
      }
      assertEqual(missed, [], "questions not notified");
    });
  }
} finally {
  await quitByCloseButton(app, home).catch((e) => console.log(`  the close: ${e.message}`));
  await server.close();
  services.kill();
  endLeftovers(home);
  if (failed()) console.log(`the model server's requests: ${join(home.home, "model-requests.log")}`);
  else home.remove();
}
finish();
