// The keyboard comes back where it was, with real X keys and clicks: each
// overlay, the agent overview and the prompt composer, opened from the code
// view's editor, the composer's text box, the terminal's find field, a
// Changes row and a pane, give the keys back to it when they close, and no key reaches a pane's program while it is open (read
// from each pane's own input log); the code view's own prompts do the same;
// the code view opened by its shortcut takes the keys; nothing acts behind
// What's new; a pane's menu goes with its pane; a toast's × leaves the keys
// where they were; coming back to the window reports the focus once.
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, centreOf, finish, focusAnotherWindow, freshHome, launch, makeRepo, openRepoSpace, scratchDir, test as runTest, topmostAt, waitFor, windowOf, writeSettings } from "./lib.mjs";

// E2E_ONLY=<words>: only the journeys whose names hold them.
const test = (name, fn) => (!process.env.E2E_ONLY || name.includes(process.env.E2E_ONLY) ? runTest(name, fn) : undefined);

const work = scratchDir("corvane-e2e-back-");
const logs = join(work, "logs");
const focusLogs = join(work, "focus");
mkdirSync(logs);
mkdirSync(focusLogs);
// An agent that writes down every byte it receives, one log per pane; the
// second one asks for focus reports first.
const recorder = join(work, "recorder.sh");
writeFileSync(recorder, `#!/bin/bash\nprintf 'recorder ready\\r\\n'\nstty raw -echo\nexec cat >>"$1/pane-$$.log"\n`);
const focusRecorder = join(work, "focus.sh");
writeFileSync(focusRecorder, `#!/bin/bash\nstty raw -echo\nprintf '\\033[?1004hfocus ready\\r\\n'\nexec cat >>"$1/pane-$$.log"\n`);
chmodSync(recorder, 0o755);
chmodSync(focusRecorder, 0o755);

const repo = makeRepo("back", { "a.txt": "alpha\n", "b.txt": "bravo\n" });
// One change for the Changes panel to list.
writeFileSync(join(repo, "b.txt"), "bravo changed\n");
const home = freshHome();
writeSettings(home, {
  codeFollow: false,
  customAgents: [
    { id: "rec", name: "Recorder", command: `${recorder} ${logs}` },
    { id: "foc", name: "Focus", command: `${focusRecorder} ${focusLogs}` },
  ],
});
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");
const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;

const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
const win = () => windowOf(home);
const key = (...combos) => xdotool("key", "--clearmodifiers", "--delay", "40", ...combos);
const type = (text) => xdotool("type", "--delay", "40", text);
const state = () => page.execute(() => window.__corvane_e2e.getState());

const centre = (sel, text = null) => centreOf(page, sel, `${sel}${text ? ` "${text}"` : ""} on screen`, text);
const clickOn = async (sel, { text = null, button = 1 } = {}) => {
  const at = await centre(sel, text);
  xdotool("mousemove", "--window", win(), String(at.x), String(at.y));
  xdotool("click", String(button));
};

// Every pane's input log: file name → bytes.
const paneInput = () => Object.fromEntries(readdirSync(logs).map((f) => [f, readFileSync(join(logs, f), "latin1")]));
const clearInput = () => {
  for (const f of readdirSync(logs)) writeFileSync(join(logs, f), "");
};
const assertNoPaneInput = (what) => {
  const got = Object.entries(paneInput()).filter(([, v]) => v.length > 0);
  assert(got.length === 0, `${what}: bytes reached panes: ${JSON.stringify(got)}`);
};
const topmost = (sel) => topmostAt(page, sel);
const gone = (sel, what) => waitFor(() => page.execute((sel) => !document.querySelector(sel), sel), what);
const keysIn = (sel) => page.execute((sel) => !!document.activeElement?.closest(sel), sel);
const terminalHasKeys = () =>
  page.execute(() => {
    const s = window.__corvane_e2e.getState();
    const el = document.activeElement;
    return !!el && el.classList.contains("xterm-helper-textarea") && !!el.closest(`[data-pane-id="${s.focusedPaneId}"]`);
  });
// Where the keyboard is, for a failure's message.
const scene = () =>
  page.execute(() => {
    const s = window.__corvane_e2e.getState();
    const a = document.activeElement;
    const open = Object.entries(s.ui).filter(([, v]) => v && typeof v !== "number" && !Array.isArray(v)).map(([k]) => k);
    return `ui: ${open.join(",")}; focused pane: ${s.focusedPaneId}; keyboard: ${a?.tagName}.${a?.className} in ${a?.closest("[data-pane-id]")?.dataset.paneId ?? "-"}`;
  }).then((t) => `${t}; input: ${JSON.stringify(paneInput())}`);
const explained = async (fn) => {
  try {
    return await fn();
  } catch (err) {
    throw new Error(`${err.message}; ${await scene()}`);
  }
};
const editorText = () => page.execute(() => window.__corvane_e2e_code?.text() ?? null);
const activeTab = () => page.execute(() => document.querySelector(".cv-tab.active .cv-tab-name")?.textContent ?? null);
const value = (sel) => page.execute((sel) => document.querySelector(sel)?.value ?? null, sel);
const toastGone = (title) =>
  waitFor(() => page.execute((title) => ![...document.querySelectorAll(".toast-title")].some((e) => e.textContent === title), title), `the toast "${title}" dismissed`);
const prompt = async () => (await state()).ui.prompt?.title ?? null;

const startAgent = async (id, dir) => {
  const before = readdirSync(dir).length;
  await page.execute((id) => {
    const s = window.__corvane_e2e.getState();
    const sp = s.spaces.find((x) => x.id === s.activeSpaceId);
    window.__corvane_e2e_terminal.plugins.launch_agent(sp.id, id, sp.path);
  }, id);
  await waitFor(() => readdirSync(dir).length === before + 1, `the ${id} pane's log`, 30000);
  await waitFor(terminalHasKeys, "the keyboard in the new pane");
  return readdirSync(dir).sort((a, b) => a.localeCompare(b)).at(-1);
};

// The overlays the shortcuts open, and the overview and the composer,
// which take the keys too: the key, what is drawn, whether text fields let
// the key through.
const OVERLAYS = [
  { key: "ctrl+shift+p", sel: ".palette", inFields: true },
  { key: "ctrl+shift+h", sel: ".clip-picker", inFields: true },
  { key: "ctrl+comma", sel: ".settings-dialog" },
  { key: "ctrl+shift+space", sel: ".launcher" },
  { key: "ctrl+shift+u", sel: ".dash-dialog" },
  { key: "ctrl+shift+m", sel: ".overview", inFields: true },
  { key: "ctrl+shift+Return", sel: ".composer", inFields: true },
];

// Opens each overlay over what has the keyboard, types into it, leaves it
// with Escape and types again: `back()` says the keys came back, `landed(t)`
// that the text typed then arrived there; `self`: the view that has the
// keyboard, whose key would close it instead.
async function roundTrip(from, { back, landed, fields = false, self = null }) {
  let n = 0;
  for (const o of OVERLAYS.filter((o) => (!fields || o.inFields) && o.sel !== self)) {
    await explained(async () => {
      await waitFor(back, `the keyboard in ${from} before ${o.key}`);
      clearInput();
      key(o.key);
      await waitFor(() => topmost(o.sel), `${o.sel} on top, from ${from}`, 20000);
      await waitFor(() => keysIn(o.sel), `the keyboard in ${o.sel}`);
      type("zz");
      key("Escape");
      await gone(o.sel, `${o.sel} closed`);
      assertNoPaneInput(`${o.sel} over ${from}`);
      await waitFor(back, `the keyboard back in ${from} after ${o.sel}`);
      const text = `k${++n}x`;
      type(text);
      await waitFor(() => landed(text), `"${text}" typed after ${o.sel} in ${from}`);
    });
  }
}

try {
  await waitFor(() => page.execute(() => window.__corvane_e2e?.getState().ready), "the page", 30000);
  await openRepoSpace(page, repo);
  await waitFor(async () => (await state()).profiles.agents.some((a) => a.id === "rec" && a.installed), "the recorder agent");
  const recLog = await startAgent("rec", logs);
  const recPane = (await state()).focusedPaneId;

  await test("nothing acts behind What's new, and the keys come back to the pane", async () => {
    const before = await state();
    await page.execute(() => window.__corvane_e2e.set_ui({ whatsNew: true }));
    await waitFor(() => topmost(".whats-new"), "What's new on top", 20000);
    key("ctrl+shift+w", "ctrl+shift+d", "ctrl+shift+t", "ctrl+shift+p");
    type("zz");
    key("Escape");
    await gone(".whats-new", "What's new closed");
    await waitFor(terminalHasKeys, "the keyboard back in the pane");
    type("after");
    await waitFor(() => paneInput()[recLog] === "after", "the text typed after it in the pane").catch(async (err) => {
      throw new Error(`${err.message}: ${JSON.stringify(paneInput())}`);
    });
    const after = await state();
    assertEqual(Object.keys(after.panes).sort(), Object.keys(before.panes).sort(), "the panes");
    assertEqual(after.tabs.length, before.tabs.length, "the tabs");
    assert(!after.ui.palette, "no palette");
    clearInput();
  });

  await test("the code view opened by its shortcut takes the keys: Ctrl+P opens Go to file", async () => {
    key("ctrl+shift+i");
    await waitFor(() => keysIn("aside.code-view"), "the keyboard in the code view", 20000).catch(async (err) => {
      throw new Error(`${err.message}; ${await scene()}`);
    });
    key("ctrl+p");
    await waitFor(() => topmost(".cv-quick"), "Go to file on top");
    type("a.txt");
    await waitFor(() => page.execute(() => document.querySelector(".cv-quick-row.selected")?.textContent.includes("a.txt")), "a.txt listed");
    key("Return");
    await waitFor(async () => (await activeTab()) === "a.txt" && (await editorText()) === "alpha\n", "a.txt shown");
    await waitFor(() => keysIn(".cm-editor"), "the keyboard in the editor");
    assertNoPaneInput("Ctrl+P in the code view");
  });

  const inEditor = () => keysIn(".code-view .cm-editor");
  const editorHas = async (t) => (await editorText())?.includes(t);

  await test("overlays over the code view's editor give it the keys back", async () => {
    await roundTrip("the editor", { back: inEditor, landed: editorHas });
  });

  await test("the code view's own prompts give the editor the keys back", async () => {
    await explained(async () => {
      // Close a.txt? (Ctrl+W on an unsaved tab), left with Escape.
      key("ctrl+w");
      await waitFor(async () => (await prompt()) === "Close a.txt?", "the close question");
      await waitFor(() => keysIn(".dialog.prompt"), "the keyboard in the question");
      key("Escape");
      await gone(".dialog.prompt", "the question closed");
      type("p1x");
      await waitFor(() => editorHas("p1x"), "the text typed after Close a.txt?");
      // a.txt changed on disk: left with Escape, then answered with Enter.
      writeFileSync(join(repo, "a.txt"), "theirs\n");
      await waitFor(() => page.execute(() => !!document.querySelector(".cv-tab.active.conflict")), "the tab in conflict");
      for (const [answer, text] of [
        ["Escape", "p2x"],
        ["Return", "p3x"],
      ]) {
        key("ctrl+s");
        await waitFor(async () => (await prompt()) === "a.txt changed on disk", "the overwrite question");
        await waitFor(() => keysIn(".dialog.prompt"), "the keyboard in the question");
        key(answer);
        await gone(".dialog.prompt", "the question closed");
        type(text);
        await waitFor(() => editorHas(text), `the text typed after ${answer} on a.txt changed on disk`);
      }
      await waitFor(() => readFileSync(join(repo, "a.txt"), "utf8").includes("p2x"), "a.txt overwritten");
      // Save as… after the folder went, answered with Enter.
      mkdirSync(join(repo, "gonedir"));
      writeFileSync(join(repo, "gonedir", "inner.txt"), "inside\n");
      await clickOn('.cv-dir[data-path="gonedir"]');
      await clickOn('.cv-file[data-path="gonedir/inner.txt"]');
      await waitFor(async () => (await activeTab()) === "inner.txt" && (await editorText()) === "inside\n", "inner.txt shown");
      await clickOn(".code-view .cm-content");
      type("s");
      await waitFor(() => editorHas("s"), "the edit");
      rmSync(join(repo, "gonedir"), { recursive: true });
      await waitFor(() => page.execute(() => document.querySelector(".cv-status")?.textContent.includes("Deleted on disk")), "the file gone");
      key("ctrl+s");
      await waitFor(async () => (await prompt()) === "Save as…", "Save as…");
      type("rescued.txt");
      key("Return");
      await waitFor(() => existsSync(join(repo, "rescued.txt")), "rescued.txt written", 10000);
      await waitFor(inEditor, "the keyboard in the editor after Save as…");
      type("p4x");
      await waitFor(() => editorHas("p4x"), "the text typed after Save as…");
      assertNoPaneInput("the code view's prompts");
    });
  });

  await test("a toast's × leaves the keys in the editor", async () => {
    await page.execute(() => window.__corvane_e2e.set_ui({ toasts: [{ id: 900001, kind: "info", title: "A toast to dismiss" }] }));
    await clickOn(".toast-dismiss");
    await toastGone("A toast to dismiss");
    type("t1x");
    await explained(() => waitFor(() => editorHas("t1x"), "the text typed after the ×"));
    key("ctrl+shift+i");
    await waitFor(async () => !(await state()).ui.code, "the code view closed");
    await waitFor(terminalHasKeys, "the keyboard in the pane");
  });

  await test("overlays over a selected Changes row give it the keys back", async () => {
    key("ctrl+shift+g");
    await clickOn('.change-row[data-path="b.txt"]');
    const onRow = () => page.execute(() => !!document.activeElement?.closest('.change-row.selected[data-path="b.txt"]'));
    // Keys typed on a row go nowhere: the log stays empty.
    await roundTrip("a Changes row", { back: onRow, landed: async () => (await onRow()) && Object.values(paneInput()).every((v) => v === "") });
    key("Escape");
    await waitFor(async () => !(await state()).ui.changes, "the Changes panel closed");
    await waitFor(terminalHasKeys, "the keyboard in the pane");
  });

  await test("overlays over the composer give its text box the keys back", async () => {
    key("ctrl+shift+Return");
    await waitFor(() => keysIn(".composer textarea"), "the keyboard in the composer");
    await roundTrip("the composer", {
      back: () => keysIn(".composer textarea"),
      landed: async (t) => (await value(".composer textarea"))?.includes(t),
      fields: true,
      self: ".composer",
    });
    key("ctrl+shift+Return");
    await gone(".composer", "the composer closed");
    await waitFor(terminalHasKeys, "the keyboard in the pane");
  });

  await test("overlays over the find field give it the keys back", async () => {
    key("ctrl+shift+f");
    await waitFor(() => keysIn(".find-bar input"), "the keyboard in the find field");
    await roundTrip("the find field", { back: () => keysIn(".find-bar input"), landed: async (t) => (await value(".find-bar input"))?.includes(t), fields: true });
    key("Escape");
    await gone(".find-bar", "the find bar closed");
    await waitFor(terminalHasKeys, "the keyboard in the pane");
  });

  await test("overlays over a pane give it the keys back", async () => {
    await roundTrip("the pane", { back: terminalHasKeys, landed: (t) => paneInput()[recLog] === t });
    clearInput();
  });

  await test("a toast's × leaves the keys in the pane", async () => {
    await page.execute(() => window.__corvane_e2e.set_ui({ toasts: [{ id: 900002, kind: "info", title: "Another toast" }] }));
    await clickOn(".toast-dismiss");
    await toastGone("Another toast");
    type("t2x");
    await explained(() => waitFor(() => paneInput()[recLog] === "t2x", "the text typed after the × in the pane"));
    clearInput();
  });

  await test("a pane's menu closes with its pane", async () => {
    key("ctrl+shift+d");
    await waitFor(async () => (await state()).focusedPaneId !== recPane, "the split");
    const split = (await state()).focusedPaneId;
    await clickOn(`[data-pane-id="${split}"] .xterm-screen`, { button: 3 });
    await waitFor(() => topmost(".context-menu"), "the pane's menu");
    key("ctrl+shift+w");
    await waitFor(async () => !(await state()).panes[split], "the pane closed");
    await gone(".context-menu", "the menu closed with its pane");
    await explained(() => waitFor(terminalHasKeys, "the keyboard in the pane left"));
    type("m1x");
    await waitFor(() => paneInput()[recLog] === "m1x", "the text typed after it in the pane left");
    clearInput();
  });

  await test("coming back to the window reports the focus once", async () => {
    const focusLog = await startAgent("foc", focusLogs);
    const read = () => readFileSync(join(focusLogs, focusLog), "latin1");
    const other = await focusAnotherWindow();
    try {
      await waitFor(() => read().includes("\x1b[O"), "the focus-out report");
      xdotool("windowfocus", "--sync", win());
      await waitFor(() => page.execute(() => window.__corvane_e2e.getState().windowFocused), "the window with the keyboard again");
      await waitFor(terminalHasKeys, "the keyboard in the pane");
      type("f1x");
      await waitFor(() => read().endsWith("f1x"), "the text typed after coming back");
      const back = read().slice(read().lastIndexOf("\x1b[O") + 3);
      assertEqual(back, "\x1b[If1x", "what the program got after coming back");
    } finally {
      other.kill();
    }
  });
} finally {
  await app.close();
  home.remove();
}
finish();
