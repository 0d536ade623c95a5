// The usage and diagnostics views in the real window: Ctrl+Shift+U as a real
// key, the program's processes and a busy pane's CPU share, agents' token
// counts read from their logs beside the right panes, and the diagnostics
// checks with a missing keyring service, R and Esc.
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, finish, freshHome, launch, machinePath, removeHome, scratchDir, test, waitFor, windowOf } from "./lib.mjs";

function xdotool(...args) {
  return execFileSync("xdotool", args, { stdio: "pipe" }).toString().trim();
}

const home = freshHome();
const work = scratchDir("corvane-e2e-dash-");
const bin = join(work, "bin");
const claudeDir = join(work, "claude-project");
const codexDir = join(work, "codex-project");
for (const d of [bin, claudeDir, codexDir]) mkdirSync(d);
// Stand-in agents under the real agents' names, so the program polls their logs.
for (const name of ["claude", "codex"]) {
  writeFileSync(join(bin, name), `#!/bin/sh\necho "${name} stand-in"\nexec cat\n`);
  chmodSync(join(bin, name), 0o755);
}
// The panes' shells find them where the program does.
writeFileSync(join(home.home, ".profile"), `PATH=${bin}:${machinePath}\n`);

// Logs as the agents write them under the home folder, stamped a little in
// the future so that they count for panes started now.
const future = new Date(Date.now() + 10 * 60 * 1000);
const claudeLogs = join(home.home, ".claude", "projects", claudeDir.replace(/[^A-Za-z0-9]/g, "-"));
mkdirSync(claudeLogs, { recursive: true });
const claudeLine = (id, input, output, cacheRead) =>
  JSON.stringify({
    type: "assistant",
    message: { id, usage: { input_tokens: input, output_tokens: output, cache_creation_input_tokens: 0, cache_read_input_tokens: cacheRead } },
  });
writeFileSync(join(claudeLogs, "conv.jsonl"), [claudeLine("m1", 200, 300, 12000), claudeLine("m2", 100, 400, 0)].join("\n") + "\n");
utimesSync(join(claudeLogs, "conv.jsonl"), future, future);
const day = new Date();
const codexDay = join(home.home, ".codex", "sessions", String(day.getFullYear()), String(day.getMonth() + 1).padStart(2, "0"), String(day.getDate()).padStart(2, "0"));
mkdirSync(codexDay, { recursive: true });
writeFileSync(
  join(codexDay, "rollout.jsonl"),
  [
    JSON.stringify({ type: "session_meta", payload: { cwd: codexDir } }),
    JSON.stringify({
      type: "event_msg",
      payload: { type: "token_count", info: { total_token_usage: { total_tokens: 2500000, output_tokens: 4000 } } },
    }),
  ].join("\n") + "\n",
);
utimesSync(join(codexDay, "rollout.jsonl"), future, future);
utimesSync(codexDay, future, future);

const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
mkdirSync(data, { recursive: true });
writeFileSync(join(data, "settings.json"), JSON.stringify({ settingsVersion: 3, onboarded: true, lastSeenVersion: "0.2.5", webgl: false }));
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");

const state = (page) => page.execute(() => window.__corvane_e2e?.getState() ?? null);

const programWindow = () => windowOf(home);

function realKeys(win, keys) {
  xdotool("windowfocus", "--sync", win);
  xdotool("key", "--clearmodifiers", keys);
}

// The text a dashboard's terminal shows.
const screen = (page, name) =>
  page.execute((name) => document.querySelector(`[role=dialog][aria-label=${name}] .xterm-rows`)?.innerText ?? null, name);

const focusInTerminal = (page) =>
  page.execute(() => {
    const el = document.activeElement;
    return el?.classList.contains("xterm-helper-textarea") === true && el.closest(".pane-frame.focused") !== null;
  });

// Without a session bus the keyring service is missing.
const app = await launch({
  home,
  env: { SHELL: "/bin/bash", PATH: `${bin}:${machinePath}`, DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(work, "no-bus")}` },
});
try {
  const { page } = app;
  await waitFor(async () => (await state(page))?.ready && (await page.$$(".pane-frame")).length === 1, "the first shell tab");
  const win = await waitFor(programWindow, "the program's window");
  const shell = (await state(page)).focusedPaneId;

  await test("Ctrl+Shift+U shows the program's processes and a busy pane's CPU share; Esc gives the terminal back", async () => {
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.type_into_pane(id, "yes > /dev/null\r"), shell);
    realKeys(win, "ctrl+shift+u");
    await waitFor(async () => (await page.$$("[role=dialog][aria-label=Usage]")).length === 1, "the usage view", 5000).catch(async (e) => {
      console.log(JSON.stringify((await state(page)).ui), await page.execute(() => document.activeElement?.className));
      throw e;
    });
    const text = await waitFor(async () => {
      const t = await screen(page, "Usage");
      return t && /Busiest processes/.test(t) && /yes\s+Bash\s+\d+(\.\d)?%/.test(t) ? t : null;
    }, "the dashboard with the busy pane's process", 8000);
    assert(/CORVANE/.test(text) && /processes · \d+ threads/.test(text), text);
    assert(/corvane/.test(text), `the program itself is listed:\n${text}`);
    assert(/Corvane itself/.test(text) && /Agents and shells/.test(text), text);
    const share = Number(/yes\s+Bash\s+(\d+(?:\.\d)?)%/.exec(text)[1]);
    assert(share > 1, `the busy pane's share: ${share}`);
    realKeys(win, "Escape");
    await waitFor(async () => (await page.$$("[role=dialog][aria-label=Usage]")).length === 0, "the view to close", 5000);
    await waitFor(() => focusInTerminal(page), "the focus back in the terminal", 5000);
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.type_into_pane(id, "\x03"), shell);
  });

  await test("agents' tokens from their logs appear beside their panes", async () => {
    const space = (await state(page)).spaces[0].id;
    const start = (agentId, cwd) =>
      page.execute((spaceId, agentId, cwd) => window.__corvane_e2e_terminal.plugins.new_pane({ spaceId, agentId, cwd, where: "tab" }), space, agentId, cwd);
    const claude = await start("claude", claudeDir);
    const codex = await start("codex", codexDir);
    const tokens = (id) =>
      page.execute(
        (id) => [document.querySelector(`.agent-row[data-pane-id="${id}"] .agent-tokens`)?.textContent ?? null, document.querySelector(`.pane-frame[data-pane-id="${id}"] .pane-tokens`)?.textContent ?? null],
        id,
      );
    await waitFor(async () => (await tokens(claude))[0] === "13k" && (await tokens(codex))[0] === "2.5M", "the token counts", 30000, 200).catch(
      async (e) => {
        const s = await state(page);
        console.log(JSON.stringify([claude, codex].map((id) => s.panes[id])), JSON.stringify(s.profiles.agents));
        throw e;
      },
    );
    // The codex tab is the one shown.
    assertEqual((await tokens(codex))[1], "2.5M tokens", "the pane header's count");
    const tip = await page.execute((id) => document.querySelector(`.agent-row[data-pane-id="${id}"] .agent-tokens`)?.dataset.tip, claude);
    assert(/^13[,.\u00a0\u202f]?000 tokens in this conversation \(700 written by the agent, the rest read, mostly from cache\)$/.test(tip), tip);
    const headers = await page.execute(() => [...document.querySelectorAll(".pane-tokens")].map((e) => e.textContent));
    assert(headers.length <= 2, `only agent panes show tokens: ${headers}`);
  });

  await test("diagnostics reports the missing keyring with its advice; R runs again once; Esc gives the terminal back", async () => {
    await page.execute(() => window.__corvane_e2e.set_ui({ diagnostics: true, settings: false }));
    await waitFor(async () => (await page.$$("[role=dialog][aria-label=Diagnostics]")).length === 1, "the diagnostics view", 5000);
    const done = async () => {
      const t = await screen(page, "Diagnostics");
      return t && /\d+ passed/.test(t) ? t : null;
    };
    const text = await waitFor(done, "the checks to finish", 15000);
    assert(/✘ System keyring\s+no Secret Service on the session bus/.test(text), text);
    assert(/fix: Install and start gnome-keyring/.test(text), text);
    assert(/✔ Pseudo terminals/.test(text) && /✔ Git/.test(text) && /✔ Shells/.test(text), text);
    const dialog = "[role=dialog][aria-label=Diagnostics]";
    await page.execute((sel) => {
      window.__dash_runs = 0;
      const rows = document.querySelector(`${sel} .xterm-rows`);
      new MutationObserver(() => {
        if (/Running \d+\/\d+ checks/.test(rows.innerText) && !window.__dash_seen) {
          window.__dash_seen = true;
          window.__dash_runs++;
        }
        if (/\d+ passed/.test(rows.innerText)) window.__dash_seen = false;
      }).observe(rows, { childList: true, subtree: true, characterData: true });
    }, dialog);
    realKeys(win, "r");
    realKeys(win, "r");
    await waitFor(async () => (await page.execute(() => window.__dash_runs)) >= 1, "a new run", 5000);
    await waitFor(done, "the new run to finish", 15000);
    const runs = await page.execute(() => window.__dash_runs);
    assert(runs === 1, `R twice ran ${runs} times`);
    realKeys(win, "Escape");
    await waitFor(async () => (await page.$$(dialog)).length === 0, "the view to close", 5000);
    await waitFor(() => focusInTerminal(page), "the focus back in the terminal", 5000);
  });

  await test("the program's shortcuts work while a dashboard has the keyboard", async () => {
    const usage = "[role=dialog][aria-label=Usage]";
    const diagnostics = "[role=dialog][aria-label=Diagnostics]";
    const shown = async (sel) => (await page.$$(sel)).length === 1;
    const dashboardHasKeys = (sel) => page.execute((sel) => document.activeElement?.closest(sel) !== null, sel);
    const openUsage = async () => {
      realKeys(win, "ctrl+shift+u");
      await waitFor(() => shown(usage), "the usage view", 5000);
      await waitFor(() => dashboardHasKeys(usage), "the keyboard in the usage view", 5000);
    };
    await openUsage();
    realKeys(win, "ctrl+shift+u");
    await waitFor(async () => !(await shown(usage)), "Ctrl+Shift+U to close the usage view", 5000);
    await waitFor(() => focusInTerminal(page), "the focus back in the terminal", 5000);

    await openUsage();
    realKeys(win, "ctrl+shift+p");
    await waitFor(async () => (await state(page)).ui.palette, "the palette", 5000);
    assert(!(await shown(usage)), "the palette took the usage view's place");
    realKeys(win, "Escape");
    await waitFor(async () => !(await state(page)).ui.palette, "the palette to close", 5000);

    await page.execute(() => window.__corvane_e2e.set_ui({ diagnostics: true, settings: false }));
    await waitFor(() => dashboardHasKeys(diagnostics), "the keyboard in the diagnostics view", 5000);
    realKeys(win, "ctrl+shift+Return");
    await waitFor(async () => (await state(page)).ui.composer, "the composer", 5000);
    assert(!(await shown(diagnostics)), "the composer took the diagnostics view's place");
    realKeys(win, "ctrl+shift+Return");
    await waitFor(async () => !(await state(page)).ui.composer, "the composer to close", 5000);
  });
} finally {
  await app.close();
  await removeHome(home);
}
finish();
