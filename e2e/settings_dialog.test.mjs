// The settings dialog in the real window: opened and closed with real keys,
// every page writing its setting (kept across a restart), themes recolouring
// the window, number fields clamping, Reset, the file-manager menu switch,
// and the onboarding that follows a reset on the next start only.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, binary, finish, freshHome, launch, programPids, removeHome, seedSettings, test, waitFor, windowOf, xdoKeys, xdoType } from "./lib.mjs";

const home = freshHome();
const settingsFile = seedSettings(home);
const desktopEntry = join(home.env.XDG_DATA_HOME, "applications", "dev.corvane.Corvane.desktop");
const env = { SHELL: "/bin/bash" };

const state = (page) => page.execute(() => window.__corvane_e2e?.getState() ?? null);
const settings = async (page) => (await state(page))?.settings;

const running = (page) =>
  waitFor(
    () =>
      page.execute(() => {
        const s = window.__corvane_e2e?.getState();
        const t = window.__corvane_e2e_terminal;
        const id = s?.focusedPaneId;
        return s?.ready && id && t?.ptyId(id) ? id : null;
      }),
    "a running shell in the focused pane",
  );

const screenHas = (page, id, needle) =>
  waitFor(() => page.execute((id, needle) => window.__corvane_e2e_terminal.screen(id).some((l) => l.includes(needle)), id, needle), `"${needle}" on screen`);

const terminalHasFocus = (page) =>
  page.execute(() => document.activeElement?.classList.contains("xterm-helper-textarea") ?? false);

const dialogPage = (page) => page.execute(() => document.querySelector(".settings-page")?.getAttribute("data-page") ?? null);

async function openPage(page, id) {
  await (await page.$(`.settings-nav-item[data-page="${id}"]`)).click();
  await waitFor(async () => (await dialogPage(page)) === id, `the ${id} page`);
}

async function typeNumber(page, label, text) {
  // Focused from the page: a toast may lie over the field.
  await page.execute((label) => document.querySelector(`input[aria-label="${label}"]`).focus(), label);
  await page.keys(["Control", "a"]);
  await page.keys(["Control"]);
  await page.keys(["Backspace"]);
  for (const ch of text) await page.keys([ch]);
  await page.keys(["Enter"]);
}

// A click the page gets even where a toast lies over the button.
const press = (page, selector) => page.execute((sel) => document.querySelector(sel).click(), selector);

const quit = async (app) => {
  await app.page.executeAsync((done) => window.__corvane_e2e.flush_stores().then(() => done()));
  await app.close();
  await waitFor(() => programPids(home.home).length === 0, "the program to end");
};

let app = await launch({ home, env });
try {
  const { page } = app;
  const pane = await running(page);

  await test("Ctrl+, opens General; Escape closes it and typing reaches the terminal again", async () => {
    await xdoKeys(home, "ctrl+comma");
    await waitFor(async () => (await dialogPage(page)) === "general", "the settings dialog on General");
    assert(!(await terminalHasFocus(page)), "the terminal kept the keyboard under the dialog");
    await xdoKeys(home, "Escape");
    await waitFor(async () => (await dialogPage(page)) === null, "the dialog to close");
    await waitFor(() => terminalHasFocus(page), "the focus back in the terminal");
    await xdoType(home, "echo back-in-$((40+2))\n");
    await screenHas(page, pane, "back-in-42");
  });

  await test("each page writes its setting", async () => {
    await xdoKeys(home, "ctrl+comma");
    await waitFor(async () => (await dialogPage(page)) === "general", "the dialog");
    const flip = async (label) => (await page.$(`button[role="switch"][aria-label="${label}"]`)).click();

    await flip("Confirm before quitting");
    await openPage(page, "appearance");
    await (await page.$('.theme-card[data-theme="dracula"]')).click();
    await typeNumber(page, "Font size", "15.5");
    await (await page.$('.segmented[aria-label="Cursor style"] button:nth-child(2)')).click();
    await openPage(page, "terminal");
    await flip("Right-click pastes");
    await openPage(page, "agents");
    await flip("Continue Codex after a usage limit");
    await (await page.$('input[aria-label="Name"]')).setValue("  My Tool  ");
    await (await page.$('input[aria-label="Command"]')).setValue("mytool --fast");
    await page.keys(["Enter"]);
    await openPage(page, "models");
    await (await page.$('.segmented[aria-label="Start agents on"] button:nth-child(2)')).click();
    await openPage(page, "notifications");
    await flip("Play a sound");
    await openPage(page, "clipboard");
    await typeNumber(page, "Items to keep", "150");
    await openPage(page, "shortcuts");
    await page.keys(["c", "t", "r", "l", "+", "s", "h", "i", "f", "t", "+", "g"]);
    const rows = await page.execute(() => [...document.querySelectorAll(".shortcut-row span:first-child")].map((e) => e.textContent));
    assertEqual(rows, ["Toggle changes panel"], "the filtered shortcut rows");

    const s = await waitFor(async () => {
      const s = await settings(page);
      return s.customAgents.length === 1 && s.clipboardMax === 150 ? s : null;
    }, "the changes in the store");
    assertEqual(
      {
        confirmCloseWorking: s.confirmCloseWorking,
        theme: s.theme,
        fontSize: s.fontSize,
        cursorStyle: s.cursorStyle,
        rightClickPaste: s.rightClickPaste,
        resumeAfterLimit: s.resumeAfterLimit,
        customAgent: [s.customAgents[0].name, s.customAgents[0].command],
        defaultProvider: s.defaultProvider,
        notifySound: s.notifySound,
        clipboardMax: s.clipboardMax,
      },
      {
        confirmCloseWorking: false,
        theme: "dracula",
        fontSize: 15.5,
        cursorStyle: "block",
        rightClickPaste: true,
        resumeAfterLimit: false,
        customAgent: ["My Tool", "mytool --fast"],
        // OpenRouter without a key is refused.
        defaultProvider: "account",
        notifySound: false,
        clipboardMax: 150,
      },
      "settings",
    );
    const toasts = await page.execute(() => window.__corvane_e2e.getState().ui.toasts.map((t) => t.title));
    assert(toasts.includes("Added My Tool"), `toasts: ${toasts}`);
    assert(toasts.includes("Connect OpenRouter first"), `toasts: ${toasts}`);
  });

  await test("a theme card recolours the whole window", async () => {
    await openPage(page, "appearance");
    const colours = await page.execute((id) => {
      const bg = (sel) => getComputedStyle(document.querySelector(sel)).backgroundColor;
      return {
        terminal: window.__corvane_e2e_terminal.background(id),
        chrome: getComputedStyle(document.documentElement).getPropertyValue("--bg-chrome").trim(),
        titlebar: bg(".titlebar"),
        dialog: bg(".settings-dialog"),
        card: document.querySelector('.theme-card[data-theme="dracula"]').getAttribute("aria-pressed"),
      };
    }, pane);
    // Dracula's background #282a36 mixed with black (0.46) and white (0.028).
    assertEqual(
      colours,
      { terminal: "#282a36", chrome: "#16171d", titlebar: "rgb(22, 23, 29)", dialog: "rgb(46, 48, 60)", card: "true" },
      "colours under Dracula",
    );
  });

  await test("number fields clamp what is typed", async () => {
    await openPage(page, "appearance");
    const cases = [
      ["Font size", "40", "fontSize", 32],
      ["Font size", "7.3", "fontSize", 8],
      ["Font size", "13.3", "fontSize", 13.3],
      ["Font size", "", "fontSize", 8],
      ["Line height", "5", "lineHeight", 2],
      ["Sidebar width", "150", "sidebarWidth", 200],
    ];
    for (const [label, text, key, stored] of cases) {
      await typeNumber(page, label, text);
      await waitFor(async () => (await settings(page))[key] === stored, `${label} typed "${text}" to store ${stored}`);
      const shown = await page.execute((label) => document.querySelector(`input[aria-label="${label}"]`).value, label);
      assert(Number(shown) === stored, `${label} shows ${shown}`);
    }
    await typeNumber(page, "Font size", "15.5");
    await openPage(page, "terminal");
    await typeNumber(page, "Scrollback", "999999");
    await waitFor(async () => (await settings(page)).scrollback === 200000, "scrollback clamped");
    await typeNumber(page, "Scrollback", "letters");
    const shown = await page.execute(() => document.querySelector('input[aria-label="Scrollback"]').value);
    assert(shown === "200000", `scrollback field shows ${shown}`);
  });

  await test("the file-manager switch installs and removes the menu", async () => {
    // Nothing is written before the user turns it on.
    await openPage(page, "integrations");
    const sw = 'button[role="switch"][aria-label="File manager context menu"]';
    await waitFor(() => page.execute((sw) => document.querySelector(sw)?.getAttribute("aria-checked") === "false" && !document.querySelector(sw).disabled, sw), "the switch off");
    assert(!existsSync(desktopEntry), "a desktop entry before the switch was turned on");
    await (await page.$(sw)).click();
    await waitFor(() => page.execute((sw) => document.querySelector(sw).getAttribute("aria-checked") === "true", sw), "the switch on");
    assert((await settings(page)).explorerMenu === true, "explorerMenu not stored");
    const entry = readFileSync(desktopEntry, "utf8");
    assert(entry.includes(`[Desktop Action 90terminal]\nName=Terminal\nIcon=dev.corvane.Corvane\nExec=${binary} --open %f\n`), `entry: ${entry}`);
    await (await page.$(sw)).click();
    await waitFor(() => page.execute((sw) => document.querySelector(sw).getAttribute("aria-checked") === "false", sw), "the switch off again");
    assert(!existsSync(desktopEntry), "the desktop entry is still there");
  });

  await xdoKeys(home, "Escape");
  await quit(app);

  await test("the changes survive a restart", async () => {
    const disk = JSON.parse(readFileSync(settingsFile, "utf8"));
    app = await launch({ home, env });
    await running(app.page);
    const s = await settings(app.page);
    for (const [k, v] of Object.entries({ confirmCloseWorking: false, theme: "dracula", fontSize: 15.5, cursorStyle: "block", rightClickPaste: true, resumeAfterLimit: false, notifySound: false, clipboardMax: 150, scrollback: 200000, sidebarWidth: 200 })) {
      assert(disk[k] === v, `on disk ${k} = ${disk[k]}`);
      assert(s[k] === v, `after restart ${k} = ${s[k]}`);
    }
    assert(s.customAgents[0]?.name === "My Tool", "custom agent lost");
    const bg = await app.page.execute((id) => window.__corvane_e2e_terminal.background(id), s && (await state(app.page)).focusedPaneId);
    assert(bg === "#282a36", `terminal background after restart: ${bg}`);
  });

  await test("Reset writes every default; the next start shows the onboarding once", async () => {
    const { page } = app;
    await xdoKeys(home, "ctrl+comma");
    await waitFor(async () => (await dialogPage(page)) === "general", "the dialog");
    await openPage(page, "about");
    await press(page, ".settings-page button.btn.danger");
    await waitFor(() => page.execute(() => !!document.querySelector(".prompt button.danger")), "the confirmation");
    await press(page, ".prompt button.danger");
    const defaults = await waitFor(async () => {
      const s = await settings(page);
      return s.theme === "corvane-ink" ? s : null;
    }, "the defaults");
    await quit(app);
    const disk = JSON.parse(readFileSync(settingsFile, "utf8"));
    assertEqual(disk, defaults, "settings.json after Reset");
    assertEqual(
      [disk.onboarded, disk.lastSeenVersion, disk.customAgents, disk.explorerMenu, disk.clipboardHistory, disk.fontSize, Object.keys(disk).length],
      [false, "", [], false, true, 13.5, 38],
      "reset values",
    );

    app = await launch({ home, env });
    await waitFor(() => app.page.execute(() => !!document.querySelector('[role="dialog"][aria-label="Welcome to Corvane"]')), "the onboarding");
    const step = await app.page.execute(() => document.querySelector(".onboarding-steps span").textContent);
    assert(step === "Step 1 of 3 · Welcome", `step line: ${step}`);
    await xdoKeys(home, "Escape");
    assert(await app.page.execute(() => window.__corvane_e2e.getState().ui.onboarding), "Escape closed the onboarding");
    await (await app.page.$("button=Skip setup")).click();
    await waitFor(async () => (await settings(app.page)).onboarded === true, "onboarded stored");
    const seen = await waitFor(async () => (await settings(app.page)).lastSeenVersion, "lastSeenVersion stored");
    assert(seen === "0.2.5", `lastSeenVersion ${seen}`);
    await quit(app);

    app = await launch({ home, env });
    await running(app.page);
    assert(!(await app.page.execute(() => window.__corvane_e2e.getState().ui.onboarding)), "the onboarding showed again");
  });

  await test("the confirmations asked from the dialog show above it and answer the real mouse and Escape", async () => {
    const { page } = app;
    const win = await waitFor(() => windowOf(home), "the program's window");
    // A press where the user sees the element, whatever lies there.
    const mouse = async (selector) => {
      const at = await page.execute((sel) => {
        const r = document.querySelector(sel)?.getBoundingClientRect();
        return r ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
      }, selector);
      assert(at, `no ${selector}`);
      execFileSync("xdotool", ["mousemove", "--window", win, String(at.x), String(at.y)]);
      execFileSync("xdotool", ["click", "1"]);
    };
    // The prompt is what the user sees at its own centre.
    const promptOnTop = () =>
      page.execute(() => {
        const box = document.querySelector(".prompt");
        if (!box) return null;
        const r = box.getBoundingClientRect();
        return box.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)) ? box.getAttribute("aria-label") : false;
      });
    const settingsOpen = async () => !!(await state(page)).ui.settings;

    await xdoKeys(home, "ctrl+comma");
    await openPage(page, "about");
    await mouse(".settings-page button.btn.danger");
    assertEqual(await waitFor(promptOnTop, "the reset prompt"), "Reset all settings?", "the prompt on top");
    await mouse(".prompt button:not(.danger)");
    await waitFor(async () => !(await state(page)).ui.prompt, "Cancel to close the prompt");
    assert(await settingsOpen(), "the dialog stays open after Cancel");
    await mouse(".settings-page button.btn.danger");
    await waitFor(promptOnTop, "the reset prompt again");
    await xdoKeys(home, "Escape");
    await waitFor(async () => !(await state(page)).ui.prompt, "Escape to close the prompt");
    assert(await settingsOpen(), "the first Escape closed only the prompt");
    await xdoKeys(home, "Escape");
    await waitFor(async () => !(await settingsOpen()), "the second Escape to close the dialog");

    // Something in the history to clear: another program's copy.
    const owner = spawn("xclip", ["-selection", "clipboard", "-quiet"], { stdio: ["pipe", "ignore", "ignore"] });
    try {
      owner.stdin.end("copied-for-clearing");
      await waitFor(async () => (await state(page)).clips.some((c) => c.text === "copied-for-clearing"), "the copy in the history");
      await xdoKeys(home, "ctrl+comma");
      await openPage(page, "clipboard");
      await mouse(".settings-page button.btn.danger");
      assertEqual(await waitFor(promptOnTop, "the clear prompt"), "Clear clipboard history?", "the prompt on top");
      await mouse(".prompt button.danger");
      await waitFor(async () => (await state(page)).clips.length === 0, "the history to be cleared");
      assert(await settingsOpen(), "the dialog stays open after clearing");
      await xdoKeys(home, "Escape");
      await waitFor(async () => !(await settingsOpen()), "Escape to close the dialog");
    } finally {
      owner.kill();
    }
  });
} finally {
  await app.close();
  await removeHome(home);
}
finish();
