// Agents the user adds in Settings → Agents (the real Nanocoder and Continue
// CLI, pinned in e2e/agents, offline against e2e/model_server.mjs), typed
// into a shell pane with real keys as a user starts them by hand: the pane
// is the agent's while it runs and a shell again after it, whether the agent
// was in the settings at start or added while the shell ran; and what is
// typed into them reaches them in order.
import { execFileSync } from "node:child_process";
import { appendFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { assert, centreOf, finish, launch, programPids, seedSettings, waitFor, windowOf } from "./lib.mjs";
import { OFFLINE_NODE_OPTIONS, agentsBin, agentsDir, customAgentNames } from "./agents/rig.mjs";
import { agentDriver, agentsHome, checksKeepingHome, xdotool } from "./agents/driver.mjs";
import { QUICK_ANSWER } from "./model_server.mjs";

if (!Object.keys(customAgentNames).every((name) => existsSync(join(agentsBin, name)))) {
  console.log(`skipped: Nanocoder and Continue CLI are not installed in ${agentsDir} (scripts/setup_agents.sh puts them there)`);
  process.exit(0);
}

// Nanocoder is in the settings from the start; Continue CLI is added in the
// dialog while the shell runs.
const NANOCODER = { id: "custom-nanocoder", name: customAgentNames.nanocoder, command: "nanocoder" };
const { home, project, server, env } = await agentsHome();
seedSettings(home, { confirmCloseWorking: false, customAgents: [NANOCODER] });
appendFileSync(join(home.home, ".profile"), `export NODE_OPTIONS='${OFFLINE_NODE_OPTIONS}'\n`);

// Typed at a steady human pace, a key about every 100 ms: Nanocoder puts a
// key that comes before it has drawn the one before it in the wrong place
// (at 30 ms a key it does so in any terminal on a busy machine).
const PHRASE = "please RUNCMDab12cd now and then";
const typeSlowly = (text) => execFileSync("xdotool", ["type", "--delay", "200", text]);

const { check, failed } = checksKeepingHome();
const app = await launch({ home, env: { ...env, NODE_OPTIONS: OFFLINE_NODE_OPTIONS } });
const { page } = app;
const d = agentDriver(page, { home, server });
const paneName = (id) => page.execute((id) => document.querySelector(`.pane-frame[data-pane-id="${id}"] .pane-name`)?.textContent ?? null, id);
const statusWord = (id) => page.execute((id) => document.querySelector(`.pane-frame[data-pane-id="${id}"] .pane-status-word`)?.textContent ?? null, id);
const headerShows = (id, name, what) => waitFor(async () => (await paneName(id)) === name, what, 30000);
try {
  const first = (await d.until((s) => s.ready && s.focusedPaneId && s.panes[s.focusedPaneId].ptyId, "a running shell pane")).focusedPaneId;
  await d.screenShows(first, (rows) => rows.some((r) => r.startsWith("$")), "the shell's prompt");
  const shellName = await paneName(first);
  const pane = (s) => s.panes[first];
  const isShell = (s) => pane(s).agentId == null && pane(s).state === "none";

  // The agent quits by its own command; the pane is the shell again.
  // (Nanocoder takes the first Enter after a command for its completion.)
  const quit = async (name) => {
    await d.focus(first);
    typeSlowly("/exit");
    await d.screenShows(first, (rows) => rows.some((r) => r.includes("/exit")), `/exit in ${name}'s input box`);
    for (let tries = 0; ; tries++) {
      await d.key(first, "Return");
      if (await d.until(isShell, `${name} ended`, 5000).then(() => true, () => tries === 1)) break;
    }
    await d.until(isShell, `${name} ended and the pane a shell again`);
    await headerShows(first, shellName, "the shell's name in the pane's header");
    assert((await statusWord(first)) === null, `a shell pane shows a status: ${await statusWord(first)}`);
  };

  // Typed slowly into the agent's input box: shown as typed, each keystroke's
  // redraw drawing only the rows it changed (the whole screen drawn again at
  // the end of every synchronized update held the keys back and bunched them).
  const typedInOrder = async (name, tag) => {
    const typed = `${PHRASE} ${tag}`;
    await d.focus(first);
    await page.execute(() => window.__corvane_e2e_terminal.count_renders());
    typeSlowly(typed);
    await d.screenShows(first, (rows) => rows.some((r) => r.includes(typed)), `"${typed}" in ${name}'s input box, in order`, 20000);
    const renders = (await page.execute(() => window.__corvane_e2e_terminal.render_counts()))[first];
    const rows = (await page.execute(() => window.__corvane_e2e_terminal.rows_drawn()))[first];
    const screenRows = (await page.execute((id) => window.__corvane_e2e_terminal.size(id), first)).rows;
    console.log(`  ${name}: ${renders} frames drawn while typing, ${(rows / renders).toFixed(1)} of ${screenRows} rows each`);
    assert(renders > 0 && rows / renders < screenRows / 2, `${name}'s keystrokes drew ${rows} rows in ${renders} frames of ${screenRows} rows`);
    // Sent, it is answered.
    await d.key(first, "Return");
    await waitFor(() => server.requests.some((r) => r.prompt?.includes(typed)), `the prompt typed into ${name} at the model server`, 30000);
    await d.screenShows(first, (rows) => rows.some((r) => r.includes(`${QUICK_ANSWER} [${tag}]`)), `${name}'s answer`);
  };

  await check("Nanocoder, in the settings from the start, typed into the first shell pane is its agent until it quits", async () => {
    await d.type(first, `cd ${project} && nanocoder`);
    await d.key(first, "Return");
    await d.until((s) => pane(s).agentId === NANOCODER.id, "the shell pane known as Nanocoder's");
    await headerShows(first, NANOCODER.name, "Nanocoder's name in the pane's header");
    await d.screenShows(first, (rows) => rows.some((r) => r.includes("What would you like me to help with?")), "Nanocoder's input box");
    await typedInOrder(NANOCODER.name, "nano");
    await d.until((s) => pane(s).agentId === NANOCODER.id && pane(s).used, "the pane used by its prompt");
    await quit(NANOCODER.name);
  });

  await check("Continue CLI added in Settings → Agents while the shell runs is known when typed, and typed to in order", async () => {
    await waitFor(() => windowOf(home), "the program's window");
    await d.focus(first);
    xdotool("key", "--clearmodifiers", "ctrl+comma");
    await waitFor(() => page.execute(() => document.querySelector(".settings-page") !== null), "the settings dialog");
    const win = windowOf(home);
    // Scrolled into sight first, as a user scrolls the page down to it.
    const clickOn = async (sel, what) => {
      await page.execute((sel) => document.querySelector(sel)?.scrollIntoView({ block: "center" }), sel);
      const at = await centreOf(page, sel, what);
      xdotool("mousemove", "--window", win, String(at.x), String(at.y));
      xdotool("click", "1");
    };
    await clickOn('.settings-nav-item[data-page="agents"]', "the Agents page in the dialog's list");
    await waitFor(() => page.execute(() => document.querySelector(".settings-page")?.getAttribute("data-page") === "agents"), "the Agents page");
    await clickOn('input[aria-label="Name"]', "the new agent's name field");
    xdotool("type", "--delay", "25", customAgentNames.cn);
    await clickOn('input[aria-label="Command"]', "the new agent's command field");
    xdotool("type", "--delay", "25", "cn");
    xdotool("key", "Return");
    const added = await waitFor(async () => {
      const s = await d.snapshot();
      return s.settings.customAgents.find((a) => a.name === customAgentNames.cn && a.command === "cn") ?? null;
    }, "Continue CLI among the custom agents").catch(async (e) => {
      const fields = await page.execute(() => [...document.querySelectorAll(".settings-page input")].map((i) => `${i.getAttribute("aria-label")}=${i.value}`));
      throw new Error(`${e.message}; the fields: ${fields.join(", ")}; the agents: ${JSON.stringify((await d.snapshot()).settings.customAgents)}`);
    });
    await waitFor(async () => (await d.snapshot()).profiles.agents.some((a) => a.id === added.id), "Continue CLI in the agent list");
    xdotool("key", "Escape");
    await waitFor(() => page.execute(() => document.querySelector(".settings-page") === null), "the dialog closed");

    await d.type(first, "cn");
    await d.key(first, "Return");
    await d.until((s) => pane(s).agentId === added.id, "the shell pane known as Continue CLI's");
    await headerShows(first, customAgentNames.cn, "Continue CLI's name in the pane's header");
    await d.screenShows(first, (rows) => rows.some((r) => r.includes("Ask anything")), "Continue CLI's input box");
    await typedInOrder(customAgentNames.cn, "cont");
    await quit(customAgentNames.cn);
  });
} finally {
  await app.close();
  await server.close();
  await waitFor(() => programPids(home.home).length === 0, "the program to end", 20000).catch(() => undefined);
  if (!failed()) home.remove();
  else console.log(`  the home is kept: ${home.home}`);
}
finish();
