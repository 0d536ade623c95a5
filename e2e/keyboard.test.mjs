// Where the keyboard goes, with real X keys and clicks: every way of opening
// each overlay gives the overlay the keys (none reach a pane's program, read
// from each pane's own input log), draws it on top and gives the keys back;
// the code view keeps the keys in the file the user chose while agents write
// others and when the user comes back from another window; a second launch
// while minimised brings the keyboard with the window; a click right after
// typing, on a busy machine or while the page's process is stopped, leaves
// the typed text where it was typed.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, binary, centreOf, finish, focusAnotherWindow, freshHome, launch, machinePath, makeRepo, openRepoSpace, programPids, scratchDir, test as runTest, topmostAt, waitFor, windowOf, writeSettings } from "./lib.mjs";

// E2E_ONLY=<words>: only the journeys whose names hold them; E2E_CALM=1: the
// busy-machine journey without its CPU load.
const test = (name, fn) => (!process.env.E2E_ONLY || name.includes(process.env.E2E_ONLY) ? runTest(name, fn) : undefined);

const work = scratchDir("corvane-e2e-keys-");
const logs = join(work, "logs");
mkdirSync(logs);
// An agent that writes down every byte it receives, one log per pane.
const recorder = join(work, "recorder.sh");
writeFileSync(recorder, `#!/bin/bash\nprintf 'recorder ready\\r\\n'\nstty raw -echo\nexec cat >"$1/pane-$$.log"\n`);
chmodSync(recorder, 0o755);

const repo = makeRepo("audit", {
  "a.txt": "alpha\n",
  "b.txt": "bravo\n",
  "crlf.txt": "one\r\ntwo\r\n",
  "blob.bin": Buffer.from([0, 1, 2, 3, 0, 255, 0, 7]),
});
const home = freshHome();
writeSettings(home, { customAgents: [{ id: "rec", name: "Recorder", command: `${recorder} ${logs}` }] });
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");
const env = { SHELL: "/bin/bash" };
const app = await launch({ home, env });
const { page } = app;

const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
const win = () => windowOf(home);
// Keys as the user presses them, into whichever window has the X focus.
const key = (...combos) => xdotool("key", "--clearmodifiers", "--delay", "40", ...combos);
const type = (text, delay = 40) => xdotool("type", "--delay", String(delay), text);
const state = () => page.execute(() => window.__corvane_e2e.getState());

const centre = (sel, text = null) => centreOf(page, sel, `${sel}${text ? ` "${text}"` : ""} on screen`, text);
const clickOn = async (sel, { text = null, button = 1, repeat = 1 } = {}) => {
  const at = await centre(sel, text);
  xdotool("mousemove", "--window", win(), String(at.x), String(at.y));
  xdotool("click", "--repeat", String(repeat), "--delay", "80", String(button));
};

// The web processes of this test's program: descendants of its own process
// (the sandbox may stand between), never another program's of the same name.
const webProcesses = (homeDir) => {
  const parents = new Map();
  for (const e of readdirSync("/proc").filter((e) => /^\d+$/.test(e))) {
    try {
      const stat = readFileSync(`/proc/${e}/stat`, "latin1");
      parents.set(Number(e), { ppid: Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]), comm: readFileSync(`/proc/${e}/comm`, "latin1").trim() });
    } catch {
      // gone meanwhile
    }
  }
  const ours = new Set(programPids(homeDir));
  const descends = (pid) => {
    for (let p = parents.get(pid)?.ppid; p && p > 1; p = parents.get(p)?.ppid) if (ours.has(p)) return true;
    return false;
  };
  return [...parents].filter(([pid, { comm }]) => comm.startsWith("WebKitWebProces") && descends(pid)).map(([pid]) => pid);
};
// Two recorders side by side in a new tab, the first focused: their panes
// and input logs.
const recordersSideBySide = async () => {
  const before = new Set(readdirSync(logs));
  await startRecorder();
  const first = readdirSync(logs).find((f) => !before.has(f));
  const firstPane = (await state()).focusedPaneId;
  assertEqual((await state()).panes[firstPane].agentId, "rec", "the focused pane's agent");
  key("ctrl+shift+d");
  await waitFor(async () => (await state()).focusedPaneId !== firstPane, "the split");
  const secondPane = (await state()).focusedPaneId;
  await waitFor(() => page.execute((id) => window.__corvane_e2e_terminal.ptyId(id) !== null, secondPane), "the split's shell");
  await page.execute((id, cmd) => window.__corvane_e2e_terminal.plugins.write_to_pane(id, cmd), secondPane, `exec ${recorder} ${logs}\r`);
  await waitFor(() => readdirSync(logs).filter((f) => !before.has(f)).length >= 2, "the second recorder");
  const second = readdirSync(logs).find((f) => !before.has(f) && f !== first);
  return { first, firstPane, second, secondPane };
};
// Every pane's input log: file name → bytes.
const paneInput = () => Object.fromEntries(readdirSync(logs).map((f) => [f, readFileSync(join(logs, f), "latin1")]));
const assertNoPaneInput = (what) => {
  const got = Object.entries(paneInput()).filter(([, v]) => v.length > 0);
  assert(got.length === 0, `${what}: bytes reached panes: ${JSON.stringify(got)}`);
};
const runningRecorders = async () => {
  const s = await state();
  return Object.values(s.panes).filter((p) => p.agentId === "rec").length;
};

const topmost = (sel) => topmostAt(page, sel);
const value = (sel) => page.execute((sel) => document.querySelector(sel)?.value ?? null, sel);
const gone = (sel, what) => waitFor(() => page.execute((sel) => !document.querySelector(sel), sel), what);
// The keyboard is in the focused pane's terminal.
const terminalHasKeys = () =>
  page.execute(() => {
    const s = window.__corvane_e2e.getState();
    const el = document.activeElement;
    return !!el && el.classList.contains("xterm-helper-textarea") && !!el.closest(`[data-pane-id="${s.focusedPaneId}"]`);
  });

const tabName = () => page.execute(() => document.querySelector(".tab.active .tab-label")?.textContent ?? null);
const spaceName = () =>
  page.execute(() => {
    const s = window.__corvane_e2e.getState();
    return s.spaces.find((sp) => sp.id === s.activeSpaceId)?.name ?? null;
  });

const startRecorder = async () => {
  const before = await runningRecorders();
  const logsBefore = readdirSync(logs).length;
  await page.execute(() => {
    const s = window.__corvane_e2e.getState();
    const sp = s.spaces.find((x) => x.id === s.activeSpaceId);
    window.__corvane_e2e_terminal.plugins.launch_agent(sp.id, "rec", sp.path);
  });
  await waitFor(async () => (await runningRecorders()) === before + 1 && readdirSync(logs).length === logsBefore + 1, "the recorder's log", 30000);
  await waitFor(terminalHasKeys, "the keyboard in the new pane");
};

try {
  await waitFor(() => page.execute(() => window.__corvane_e2e?.getState().ready), "the page", 30000);
  await openRepoSpace(page, repo);
  await waitFor(async () => (await state()).profiles.agents.some((a) => a.id === "rec" && a.installed), "the recorder agent");
  await startRecorder();
  await startRecorder();
  const repoSpace = (await state()).activeSpaceId;

  // Each way of opening an overlay: how it is opened, the overlay, its field
  // (null: it has none), how it is left, and what the typed text did there.
  const P = ".dialog.prompt";
  const cases = [
    {
      way: "double-click on a tab → Rename tab",
      open: () => clickOn(".tab.active .tab-label", { repeat: 2 }),
      overlay: P,
      field: `${P} input`,
      text: "dbl renamed",
      submit: true,
      check: async (t) => waitFor(async () => (await tabName()) === t, "the tab's new name"),
    },
    {
      way: "tab menu → Rename tab…",
      open: async () => {
        await clickOn(".tab.active .tab-label", { button: 3 });
        await clickOn(".context-menu .menu-item", { text: "Rename tab…" });
      },
      overlay: P,
      field: `${P} input`,
      text: "menu renamed",
      submit: true,
      check: async (t) => waitFor(async () => (await tabName()) === t, "the tab's new name"),
    },
    {
      way: "space menu → Rename…",
      open: async () => {
        await clickOn(`.sidebar [data-space-id="${repoSpace}"] .space-name`, { button: 3 });
        await clickOn(".context-menu .menu-item", { text: "Rename…" });
      },
      overlay: P,
      field: `${P} input`,
      text: "space renamed",
      submit: true,
      check: async (t) => waitFor(async () => (await spaceName()) === t, "the space's new name"),
    },
    {
      way: "Ctrl+Shift+P from a terminal → palette",
      open: () => key("ctrl+shift+p"),
      overlay: ".palette",
      field: ".palette input",
      text: "zq palette",
    },
    {
      way: "usage view, then Ctrl+Shift+P → palette",
      open: async () => {
        key("ctrl+shift+u");
        await waitFor(() => topmost(".dash-dialog"), "the usage view on top");
        key("ctrl+shift+p");
      },
      overlay: ".palette",
      field: ".palette input",
      text: "zq after usage",
    },
    {
      way: "palette → Rename current tab…",
      open: async () => {
        key("ctrl+shift+p");
        await waitFor(() => topmost(".palette"), "the palette");
        type("rename current tab");
        await waitFor(async () => (await value(".palette input")) === "rename current tab", "the query");
        key("Return");
      },
      overlay: P,
      field: `${P} input`,
      text: "palette tab",
      submit: true,
      check: async (t) => waitFor(async () => (await tabName()) === t, "the tab's new name"),
    },
    {
      way: "palette → Rename current space…",
      open: async () => {
        key("ctrl+shift+p");
        await waitFor(() => topmost(".palette"), "the palette");
        type("rename current space");
        await waitFor(async () => (await value(".palette input")) === "rename current space", "the query");
        key("Return");
      },
      overlay: P,
      field: `${P} input`,
      text: "palette space",
      submit: true,
      check: async (t) => waitFor(async () => (await spaceName()) === t, "the space's new name"),
    },
    {
      way: "palette → New Recorder in a git worktree…",
      open: async () => {
        key("ctrl+shift+p");
        await waitFor(() => topmost(".palette"), "the palette");
        type("recorder in a git worktree");
        await waitFor(async () => (await value(".palette input")) === "recorder in a git worktree", "the query");
        key("Return");
      },
      overlay: P,
      field: `${P} input`,
      text: "not-made",
    },
    {
      way: "Settings → Models → Choose a model → model picker",
      open: async () => {
        key("ctrl+comma");
        await waitFor(() => topmost(".settings-dialog"), "the settings dialog");
        await clickOn(".settings-nav-item", { text: "Models" });
        await clickOn(".settings-page .model-chip");
      },
      overlay: ".model-picker",
      field: ".model-picker input",
      text: "gpt mini",
      leave: ["Escape", "Escape"],
    },
    {
      way: "Ctrl+Shift+H → clipboard picker",
      open: () => key("ctrl+shift+h"),
      overlay: ".clip-picker",
      field: ".clip-picker input",
      text: "zq clips",
    },
    {
      way: "pane menu → Paste from history…",
      open: async () => {
        await clickOn(".pane-frame.focused .xterm-screen", { button: 3 });
        await clickOn(".context-menu .menu-item > span:first-child", { text: "Paste from history…" });
      },
      overlay: ".clip-picker",
      field: ".clip-picker input",
      text: "zq from menu",
    },
    { way: "pane menu itself", open: () => clickOn(".pane-frame.focused .xterm-screen", { button: 3 }), overlay: ".context-menu", field: null, text: "qz" },
    { way: "Ctrl+Shift+Space → launcher", open: () => key("ctrl+shift+space"), overlay: ".launcher", field: null, text: "qz" },
    { way: "Ctrl+Shift+U → usage view", open: () => key("ctrl+shift+u"), overlay: ".dash-dialog", field: null, text: "zz" },
    {
      way: "space menu → New Recorder in worktree…",
      open: async () => {
        await clickOn(`.sidebar [data-space-id="${repoSpace}"] .space-name`, { button: 3 });
        await clickOn(".context-menu .menu-item", { text: "New Recorder in worktree…" });
      },
      overlay: P,
      field: `${P} input`,
      text: "wt-audit-1",
      submit: true,
      check: async (t) => waitFor(async () => (await state()).spaces.some((sp) => sp.name === t), "the worktree's space", 30000),
    },
  ];

  // What the page shows and where its keyboard is, for a failure's message.
  const scene = () =>
    page.execute(() => {
      const s = window.__corvane_e2e.getState();
      const a = document.activeElement;
      const open = Object.entries(s.ui).filter(([, v]) => v && typeof v !== "number" && !Array.isArray(v)).map(([k]) => k);
      const menu = [...document.querySelectorAll(".context-menu .menu-item")].map((e) => e.textContent);
      return `ui: ${open.join(",")}; menu: ${menu.join("|")}; keyboard: ${a?.tagName}.${a?.className}`;
    });
  for (const c of cases) {
    await test(`keys go to the overlay: ${c.way}`, async () => {
      try {
        await run(c);
      } catch (err) {
        throw new Error(`${err.message}; ${await scene()}`);
      } finally {
        if (await page.execute(() => !!document.querySelector(".context-menu, .dialog.prompt, .palette, .launcher"))) key("Escape");
      }
    });
  }
  async function run(c) {
    {
      await waitFor(terminalHasKeys, "the keyboard in the focused pane before");
      await c.open();
      await waitFor(() => topmost(c.overlay), `${c.overlay} on top`);
      if (c.field) await waitFor(() => page.execute((sel) => document.activeElement === document.querySelector(sel), c.field), "the field's keyboard");
      type(c.text);
      if (c.field) await waitFor(async () => (await value(c.field)) === c.text, `the typed text in ${c.field}`);
      else await waitFor(() => page.execute((sel) => document.querySelector(sel)?.contains(document.activeElement), c.overlay), "the keyboard in the overlay");
      assert(await topmost(c.overlay), `${c.overlay} is still on top`);
      if (c.submit) key("Return");
      else for (const k of c.leave ?? ["Escape"]) key(k);
      await gone(c.overlay, `${c.overlay} closed`);
      if (c.check) await c.check(c.text);
      assertNoPaneInput(c.way);
      await waitFor(terminalHasKeys, "the keyboard back in the focused pane");
    }
  }

  await test("the keyboard comes back to the pane: typed text reaches its program", async () => {
    const s = await state();
    if (s.activeSpaceId !== repoSpace) await clickOn(`.sidebar [data-space-id="${repoSpace}"] .space-name`);
    await waitFor(terminalHasKeys, "the keyboard in the pane");
    type("back");
    await waitFor(() => Object.values(paneInput()).some((v) => v === "back"), "the text in one pane's log");
    for (const f of readdirSync(logs)) writeFileSync(join(logs, f), "");
  });

  // ---------------------------------------------------------------- code view
  const editorText = () => page.execute(() => window.__corvane_e2e_code?.text() ?? null);
  const activeTab = () => page.execute(() => document.querySelector(".cv-tab.active .cv-tab-name")?.textContent ?? null);
  const keysInCodeView = () => page.execute(() => !!document.querySelector("aside.code-view")?.contains(document.activeElement));

  await test("code view: Go to file and a click on a note keep the keyboard in the view", async () => {
    key("ctrl+shift+i");
    await waitFor(() => page.execute(() => !!document.querySelector(".code-view .cm-content")), "the code view", 20000);
    await clickOn('.code-view button[aria-label="Go to file"]');
    await waitFor(() => topmost(".cv-quick"), "Go to file on top");
    type("a.txt");
    await waitFor(() => page.execute(() => document.querySelector(".cv-quick-row.selected")?.textContent.includes("a.txt")), "a.txt listed");
    key("Return");
    await waitFor(async () => (await activeTab()) === "a.txt" && (await editorText()) === "alpha\n", "a.txt shown");
    await waitFor(() => page.execute(() => !!document.activeElement?.closest(".cm-editor")), "the keyboard in the editor");
    type("Q");
    await waitFor(async () => (await editorText()) === "Qalpha\n", "the key typed into a.txt");
    key("ctrl+s");
    await waitFor(() => readFileSync(join(repo, "a.txt"), "utf8") === "Qalpha\n", "a.txt saved");
    // The tree marks the file changed once the folder's watcher has reported
    // the save; the user's own save is no agent's edit, and a row added
    // above the tree would move the file under the pointer.
    await waitFor(() => page.execute(() => document.querySelector('.cv-file[data-path="a.txt"] .cv-mark')?.textContent === "M"), "a.txt marked changed");
    const edited = await page.execute(() => [...document.querySelectorAll(".cv-edited")].map((e) => e.dataset.path));
    assertEqual(JSON.stringify(edited), "[]", "the Edited list after the user's own save");

    await clickOn('.cv-file[data-path="blob.bin"]');
    await waitFor(async () => (await activeTab()) === "blob.bin", "the binary file's tab");
    await clickOn(".cv-placeholder");
    type("zz");
    await waitFor(keysInCodeView, "the keyboard in the code view");
    assertNoPaneInput("typing after a click on a note");
  });

  await test("code view: following agents never takes the keys from the file being typed in", async () => {
    symlinkSync("crlf.txt", join(repo, "link.txt"));
    // Nobody types yet: following, the view shows the new file.
    await waitFor(async () => (await activeTab()) === "link.txt", "the new file followed");
    await clickOn('.cv-file[data-path="b.txt"]');
    await waitFor(async () => (await activeTab()) === "b.txt" && (await editorText()) === "bravo\n", "b.txt shown");
    await clickOn(".code-view .cm-content");
    key("ctrl+End");
    // Another program creates and rewrites files while the user types one key
    // every 100 ms.
    const writer = spawn(
      process.execPath,
      [
        "-e",
        `const fs=require("fs"),p=require("path");let i=0;const t=setInterval(()=>{i++;` +
          `fs.writeFileSync(p.join(${JSON.stringify(repo)},"gen-"+i+".txt"),"generated "+i+"\\n");` +
          `fs.writeFileSync(p.join(${JSON.stringify(repo)},"crlf.txt"),"one\\r\\ntwo "+i+"\\r\\n");` +
          `if(i>=25)clearInterval(t)},120);`,
      ],
      { stdio: "ignore" },
    );
    const typed = "followmodekeys";
    type(typed, 100);
    key("ctrl+s");
    await new Promise((r) => writer.on("exit", r));
    await waitFor(() => readFileSync(join(repo, "b.txt"), "utf8") === `bravo\n${typed}`, "b.txt saved with every key", 20000);
    assertEqual(await activeTab(), "b.txt", "the shown tab");
    for (const f of readdirSync(repo).filter((f) => f.startsWith("gen-"))) {
      assertEqual(readFileSync(join(repo, f), "utf8"), `generated ${f.slice(4, -4)}\n`, f);
    }
    assert(/^one\r\ntwo \d+\r\n$/.test(readFileSync(join(repo, "crlf.txt"), "utf8")), "crlf.txt holds only the writer's text");
    const edited = await page.execute(() => [...document.querySelectorAll(".cv-edited")].map((e) => e.dataset.path));
    assert(edited.some((p) => p.startsWith("gen-")), `the Edited list: ${JSON.stringify(edited)}`);
    assertNoPaneInput("typing in the code view while files change");
    key("ctrl+shift+i");
    await waitFor(() => page.execute(() => !window.__corvane_e2e.getState().ui.code), "the code view closed");
  });

  await test("code view: back from another window, the keys still go to the file", async () => {
    key("ctrl+shift+i");
    await waitFor(() => page.execute(() => !!document.querySelector(".code-view .cm-content")), "the code view", 20000);
    await clickOn('.cv-file[data-path="a.txt"]');
    await waitFor(async () => (await activeTab()) === "a.txt" && (await editorText())?.endsWith("alpha\n"), "a.txt shown");
    await clickOn(".code-view .cm-content");
    key("ctrl+End");
    type("one");
    await waitFor(async () => (await editorText())?.endsWith("alpha\none"), "the first keys in a.txt");
    // The user goes to another program's window, then comes back to this one.
    const other = await focusAnotherWindow();
    try {
      await waitFor(() => page.execute(() => !document.hasFocus()), "the page without the keyboard");
      xdotool("windowfocus", "--sync", win());
      await waitFor(() => page.execute(() => window.__corvane_e2e.getState().windowFocused), "the window with the keyboard again");
      type("two");
      await waitFor(async () => (await editorText())?.endsWith("alpha\nonetwo"), "the later keys in a.txt too").catch(async (err) => {
        throw new Error(`${err.message}: the keyboard is in ${await page.execute(() => document.activeElement?.className)}`);
      });
      assertNoPaneInput("typing in the code view around a visit to another window");
    } finally {
      other.kill();
    }
    key("ctrl+s");
    await waitFor(() => readFileSync(join(repo, "a.txt"), "utf8").endsWith("alpha\nonetwo"), "a.txt saved");
    key("ctrl+shift+i");
    await waitFor(() => page.execute(() => !window.__corvane_e2e.getState().ui.code), "the code view closed");
  });

  // ---------------------------------------------------------------- window
  await test("a second launch while minimised brings the window with the keyboard in the new pane", async () => {
    const other = makeRepo("second", { "s.txt": "s\n" });
    const before = await runningRecorders();
    const logsBefore = new Set(readdirSync(logs));
    // What a window manager does to minimise a window.
    xdotool("windowunmap", "--sync", win());
    await waitFor(() => page.execute(() => !document.hasFocus()), "the page without the keyboard");
    execFileSync(binary, ["--open", other, "--agent", "rec"], { env: { ...process.env, ...home.env, ...env, PATH: machinePath }, stdio: "ignore", timeout: 30000 });
    await waitFor(async () => (await runningRecorders()) === before + 1, "the new pane", 30000);
    await waitFor(() => page.execute(() => document.hasFocus()), "the page with the keyboard", 15000);
    await waitFor(terminalHasKeys, "the keyboard in the new pane");
    // No click first: the keys go where the X server sends them.
    const fresh = await waitFor(() => readdirSync(logs).find((f) => !logsBefore.has(f)), "the new pane's log");
    type("fresh");
    await waitFor(() => paneInput()[fresh] === "fresh", "the typed text in the new pane");
    for (const f of readdirSync(logs)) writeFileSync(join(logs, f), "");
  });

  await test("on a busy machine a click right after typing leaves the typed text where it was typed", async () => {
    const { first, firstPane, secondPane } = await recordersSideBySide();
    const cpus = Number(execFileSync("nproc", { encoding: "utf8" }).trim());
    const stress = existsSync("/usr/bin/stress-ng") && !process.env.E2E_CALM ? spawn("stress-ng", ["--cpu", String(cpus), "--timeout", "120s", "--quiet"], { stdio: "ignore" }) : null;
    try {
      for (let round = 1; round <= 3; round++) {
        // Back in the first pane with a click.
        await clickOn(`[data-pane-id="${firstPane}"] .xterm-screen`);
        await waitFor(async () => (await state()).focusedPaneId === firstPane && (await terminalHasKeys()), "the keyboard in the first pane").catch(async (err) => {
          throw new Error(`${err.message} (round ${round}): ${await page.execute(() => `${document.activeElement?.className} in ${document.activeElement?.closest("[data-pane-id]")?.dataset.paneId}`)}; focused ${(await state()).focusedPaneId}; first ${firstPane}`);
        });
        const line = `round ${round} of typed text, forty chars!`.slice(0, 40);
        const at = await centre(`[data-pane-id="${secondPane}"] .xterm-screen`);
        const w = win();
        xdotool("type", "--delay", "8", line + "\r");
        xdotool("mousemove", "--window", w, String(at.x), String(at.y), "click", "1");
        await waitFor(
          () => (readFileSync(join(logs, first), "latin1").match(/\r/g) ?? []).length >= round,
          `round ${round}'s Enter in the first pane`,
          60000,
        ).catch((err) => {
          throw new Error(`${err.message}: ${JSON.stringify(paneInput())}`);
        });
        const got = paneInput();
        assertEqual(got[first], Array.from({ length: round }, (_, i) => `round ${i + 1} of typed text, forty chars!`.slice(0, 40) + "\r").join(""), "the first pane's input");
        for (const [f, v] of Object.entries(got)) if (f !== first) assertEqual(v, "", `${f}'s input`);
      }
    } finally {
      stress?.kill("SIGTERM");
    }
  });

  await test("a click while the page is held up comes after the keys typed before it, and before the keys typed after it", async () => {
    // The page's process stopped for 5 s while the user types, clicks
    // another pane and types on: the window queues it all, and once the
    // page runs again each key reaches the pane that had the keyboard when
    // it was typed.
    const { first, firstPane, second, secondPane } = await recordersSideBySide();
    await clickOn(`[data-pane-id="${firstPane}"] .xterm-screen`);
    await waitFor(async () => (await state()).focusedPaneId === firstPane && (await terminalHasKeys()), "the keyboard in the first pane");
    const web = webProcesses(home.home);
    assert(web.length > 0, "the web process is found");
    const at = await centre(`[data-pane-id="${secondPane}"] .xterm-screen`);
    const w = win();
    const stopped = Date.now();
    for (const pid of web) process.kill(pid, "SIGSTOP");
    try {
      xdotool("type", "--delay", "8", "typed before the click\r");
      xdotool("mousemove", "--window", w, String(at.x), String(at.y), "click", "1");
      xdotool("type", "--delay", "8", "after\r");
      // The page stays stopped 5 s in all: longer than any fixed hold would wait.
      await new Promise((r) => setTimeout(r, Math.max(0, stopped + 5000 - Date.now())));
    } finally {
      for (const pid of web) process.kill(pid, "SIGCONT");
    }
    await waitFor(() => (paneInput()[second] ?? "").includes("\r"), "the Enter typed after the click", 30000).catch((err) => {
      throw new Error(`${err.message}: ${JSON.stringify(paneInput())}`);
    });
    const got = paneInput();
    assertEqual(got[first], "typed before the click\r", "the first pane's input");
    assertEqual(got[second], "after\r", "the clicked pane's input");
    for (const f of readdirSync(logs)) writeFileSync(join(logs, f), "");
  });
} finally {
  await app.close();
  home.remove();
}
finish();
