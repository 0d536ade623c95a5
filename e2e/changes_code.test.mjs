// The Changes panel, the Checkpoints view and the code view in the real window
// on temporary git repositories: rows and diffs, Copy diff on the X clipboard,
// the secret warning, checkpoints, live disk changes, follow mode, the save
// guard, and two printed figures (a 5 MiB file, a 20,000-file repository).
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, binary, centreOf, finish, freshHome, git, launch, makeRepo, pageDom, removeHome, scratchDir, test, waitFor, xdoClickAt } from "./lib.mjs";

const repo = makeRepo("shop", { "a.txt": "one\ntwo\nthree\n", "src/app.ts": "export const x = 1;\n" });
const home = freshHome();
const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
mkdirSync(data, { recursive: true });
writeFileSync(join(data, "settings.json"), JSON.stringify({ settingsVersion: 3, onboarded: true, lastSeenVersion: "0.2.5", webgl: false, codeFollow: false }));

const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;
const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
const windowId = () => xdotool("search", "--onlyvisible", "--limit", "1", "--name", "^Corvane");
// Real X key presses, for the shortcuts WebKitGTK sees first.
const key = (combo) => {
  const id = windowId();
  xdotool("windowfocus", "--sync", id);
  xdotool("key", "--clearmodifiers", combo);
};
const setUi = (patch) => page.execute((patch) => window.__corvane_e2e.set_ui(patch), patch);
const clipboard = () => {
  try {
    return execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", env: { ...process.env, ...home.env } });
  } catch {
    return "";
  }
};
const { ui, text, count, click, clickWhen, openSpace } = pageDom(page);
const answerPrompt = async (title, typed) => {
  await waitFor(async () => (await ui()).prompt?.title === title, `the prompt "${title}"`);
  if (typed !== undefined) {
    const field = await page.$(".dialog.prompt input");
    await field.setValue(typed);
  }
  await page.execute(() => {
    const buttons = [...document.querySelectorAll(".dialog.prompt button")];
    buttons[buttons.length - 1].click();
  });
};
const editorText = () => page.execute(() => window.__corvane_e2e_code?.text() ?? null);
// A click in the shown file's text, a key to place the cursor, then typing,
// as the user does it.
const typeInEditor = async (combo, typed) => {
  xdoClickAt(windowId(), await centreOf(page, ".code-view .cm-content"));
  await waitFor(() => page.execute(() => !!document.activeElement?.closest(".code-view .cm-editor")), "the keyboard in the editor");
  xdotool("key", "--clearmodifiers", combo);
  xdotool("type", "--delay", "30", typed);
};
const whereKeysWent = async (err) => {
  const at = await page.execute(() => `${document.activeElement?.tagName}.${document.activeElement?.className}; window focused: ${document.hasFocus()}`);
  throw new Error(`${err.message}: the keyboard is in ${at}; the editor holds ${JSON.stringify(await editorText())}`);
};

try {
  await waitFor(() => page.execute(() => window.__corvane_e2e?.getState().ready), "the page", 30000);
  await openSpace(repo);

  await test("an edit makes a row appear and selecting it shows its diff", async () => {
    writeFileSync(join(repo, "a.txt"), "one\ntwo changed\nthree\n");
    key("ctrl+shift+g");
    await waitFor(async () => (await ui()).changes, "the Changes panel");
    await waitFor(() => count('.change-row[data-path="a.txt"]'), "the a.txt row", 10000);
    assertEqual(await text('.change-row[data-path="a.txt"]'), "Ma.txt+1 −1", "row: letter, name, counts");
    assertEqual(await text(".change-summary"), "1 file changed +1 −1", "summary");
    await click('.change-row[data-path="a.txt"]');
    await waitFor(async () => (await text(".diff-body"))?.includes("+two changed"), "the diff");
    assertEqual(await count(".diff-line.added"), 1, "added lines");
    assertEqual(await count(".diff-line.removed"), 1, "removed lines");
  });

  await test("Copy diff puts the whole diff on the clipboard", async () => {
    await click('button[aria-label="Copy diff"]');
    const copied = await waitFor(() => (clipboard().includes("+two changed") ? clipboard() : null), "the diff on the clipboard");
    assert(copied.startsWith("diff --git a/a.txt b/a.txt"), copied);
    assert(copied.includes("-two\n"), copied);
  });

  await test("a diff too big to show says so, and a line too long to lay out is cut, at a real click on the row", async () => {
    const lines = (word) => Array.from({ length: 60_000 }, (_, i) => `${word} ${i} of a file an agent rewrote\n`).join("");
    writeFileSync(join(repo, "big.txt"), lines("line"));
    git(repo, "add", "big.txt");
    git(repo, "commit", "-qm", "big", "--", "big.txt");
    writeFileSync(join(repo, "big.txt"), lines("changed"));
    writeFileSync(join(repo, "wide.json"), JSON.stringify({ data: "x".repeat(100_000) }));
    await waitFor(async () => (await count('.change-row[data-path="big.txt"]')) && (await count('.change-row[data-path="wide.json"]')), "the big rows", 15000);
    xdoClickAt(windowId(), await centreOf(page, '.change-row[data-path="big.txt"]'));
    await waitFor(async () => (await text(".diff-head .diff-path")) === "big.txt" && (await text(".diff-body")) === "(file too large to preview)", "the too-large notice", 30000);
    xdoClickAt(windowId(), await centreOf(page, '.change-row[data-path="wide.json"]'));
    const wide = await waitFor(() => page.execute(() => [...document.querySelectorAll(".diff-line")].map((l) => l.textContent)).then((t) => (t.length === 3 ? t : null)), "the wide file's diff");
    assertEqual(wide[0], "+++ b/wide.json (new file)", "head line");
    assertEqual(wide[1].replace(/x+/, (x) => `<${x.length} x>`), '+{"data":"<1990 x> … 98012 more characters. Use “Copy diff” or open the file to see the rest.', "the line cut, with what is left");
    await click('button[aria-label="Close diff"]');
    rmSync(join(repo, "wide.json"));
    git(repo, "rm", "-qf", "big.txt");
    git(repo, "commit", "-qm", "no big", "--", "big.txt");
    await waitFor(async () => !(await count('.change-row[data-path="big.txt"]')), "the big rows gone", 15000);
  });

  await test("a planted secret shows the warning with a masked preview", async () => {
    writeFileSync(join(repo, "config.js"), 'const aws = "AKIAQ7XJ2MZP4RTK9WHL";\n');
    await waitFor(() => count(".secret-warning"), "the secret warning", 15000);
    assertEqual(await text(".secret-warning strong"), "Possible secret in these changes", "heading");
    const item = await text(".secret-warning li");
    assertEqual(item, "config.js:1 AKIAQ7…9WHL", "finding with its masked preview");
    assert(!(await text(".changes-panel")).includes("AKIAQ7XJ2MZP4RTK9WHL"), "the whole key is never shown");
    await click(".secret-warning a");
    await waitFor(async () => (await text(".diff-body"))?.includes("+++ b/config.js (new file)"), "the secret's file diff");
  });

  await test("create, restore and delete a checkpoint", async () => {
    await clickWhen('.changes-panel .segmented button:nth-child(2)', "the Checkpoints option");
    await waitFor(async () => (await text(".sp-title h2")) === "Checkpoints", "the Checkpoints head");
    // The comparison covers tracked files: the planted file joins the index first.
    git(repo, "add", "config.js");
    await clickWhen(".cp-create", "Create checkpoint");
    await answerPrompt("Create checkpoint", "Before e2e edit");
    await waitFor(() => page.execute(() => [...document.querySelectorAll(".cp-label")].some((e) => e.textContent === "Before e2e edit")), "the new row");
    // The newest row's comparison: the checkpoint holds the working tree as it is.
    const meta = await waitFor(async () => {
      const m = await text(".cp-row .cp-meta");
      return m?.includes(" · ", 10) ? m : null;
    }, "the newest row's stat", 60000);
    assert(/^<1m ago · [0-9a-f]{7} · matches now$/.test(meta), meta);
    writeFileSync(join(repo, "a.txt"), "ruined\n");
    await page.execute(() => document.querySelector(".cp-row .cp-actions button[aria-label='Restore this checkpoint']").click());
    await answerPrompt("Restore “Before e2e edit”?");
    // The restore may replace the file while it is read.
    const readNow = (rel) => {
      try {
        return readFileSync(join(repo, rel), "utf8");
      } catch {
        return null;
      }
    };
    await waitFor(() => readNow("a.txt") === "one\ntwo changed\nthree\n", "a.txt back as it was");
    await waitFor(() => page.execute(() => [...document.querySelectorAll(".cp-label")].some((e) => e.textContent.startsWith("Before restore"))), "the safety checkpoint");
    const toast = await page.execute(() => window.__corvane_e2e.getState().ui.toasts.map((t) => `${t.title} — ${t.description ?? ""}`));
    assert(toast.some((t) => t.startsWith("Restored “Before e2e edit” — ") && t.endsWith("Undo with the “Before restore” checkpoint.")), JSON.stringify(toast));
    const before = await count(".cp-row");
    await page.execute(() => {
      const row = [...document.querySelectorAll(".cp-row")].find((r) => r.querySelector(".cp-label").textContent === "Before e2e edit");
      row.querySelector("button[aria-label='Delete checkpoint']").click();
    });
    await waitFor(async () => (await count(".cp-row")) === before - 1, "the row to go");
    assert(!(await page.execute(() => [...document.querySelectorAll(".cp-label")].some((e) => e.textContent === "Before e2e edit"))), "deleted row gone");
  });

  await test("a restore writes only what differs, and its undo keeps the folder a deleted file left empty", async () => {
    mkdirSync(join(repo, "keep"));
    writeFileSync(join(repo, "keep", "x.txt"), "kept\n");
    git(repo, "add", "keep/x.txt");
    writeFileSync(join(repo, "calm.txt"), "calm\n");
    // An unsaved tab of the code view, which goes on watching while hidden.
    key("ctrl+shift+i");
    await waitFor(async () => (await ui()).code && (await count(".code-view .cm-content")), "the code view", 20000);
    await clickWhen('.cv-file[data-path="calm.txt"]', "calm.txt in the tree");
    await waitFor(async () => (await editorText()) === "calm\n", "calm.txt open");
    await typeInEditor("ctrl+Home", "typed ");
    await waitFor(async () => (await editorText())?.startsWith("typed "), "the typed text").catch(whereKeysWent);
    key("ctrl+shift+i");
    await waitFor(async () => !(await ui()).code, "the code view hidden");

    const restore = async (label) => {
      await page.execute((label) => {
        const row = [...document.querySelectorAll(".cp-row")].find((r) => r.querySelector(".cp-label").textContent === label);
        row.querySelector("button[aria-label='Restore this checkpoint']").click();
      }, label);
      await answerPrompt(`Restore “${label}”?`);
      await waitFor(
        () => page.execute((label) => window.__corvane_e2e.getState().ui.toasts.some((t) => t.title === `Restored “${label}”`), label),
        `the restore of ${label}`,
        30000,
      );
      await page.execute(() => window.__corvane_e2e.set_ui({ toasts: [] }));
    };
    key("ctrl+shift+g");
    await clickWhen(".changes-panel .segmented button:nth-child(2)", "the Checkpoints option");
    await clickWhen(".cp-create", "Create checkpoint");
    await answerPrompt("Create checkpoint", "Calm");
    await waitFor(() => page.execute(() => [...document.querySelectorAll(".cp-label")].some((e) => e.textContent === "Calm")), "the Calm row");
    await restore("Calm");
    key("ctrl+shift+i");
    await waitFor(async () => (await ui()).code && (await text(".cv-tab.active .cv-tab-name")) === "calm.txt", "the code view back");
    // A file written after the restore, once in the Edited list, shows that
    // the watcher's reports of everything the restore wrote have come.
    writeFileSync(join(repo, "after-restore.txt"), "later\n");
    await waitFor(async () => (await count('.cv-edited[data-path="after-restore.txt"]')) === 1, "the watcher's report of a later file");
    rmSync(join(repo, "after-restore.txt"));
    assert(!(await text(".cv-status")).includes("Changed on disk"), `status: ${await text(".cv-status")}`);
    assertEqual(await count('.cv-edited[data-path="calm.txt"]'), 0, "calm.txt in the Edited list");
    assertEqual(await count(".cv-tab.active .cv-dirty"), 1, "calm.txt still unsaved");

    rmSync(join(repo, "keep", "x.txt"));
    key("ctrl+shift+g");
    await clickWhen(".changes-panel .segmented button:nth-child(2)", "the Checkpoints option");
    await waitFor(() => page.execute(() => [...document.querySelectorAll(".cp-label")].some((e) => e.textContent === "Calm")), "the list");
    await restore("Calm");
    assertEqual(readFileSync(join(repo, "keep", "x.txt"), "utf8"), "kept\n", "keep/x.txt restored");
    await waitFor(() => page.execute(() => document.querySelector(".cp-row .cp-label")?.textContent === "Before restore"), "the safety checkpoint on top");
    await restore("Before restore");
    assert(!existsSync(join(repo, "keep", "x.txt")), "keep/x.txt gone again");
    assert(existsSync(join(repo, "keep")), "the empty keep folder is still there");
    git(repo, "rm", "-q", "--cached", "keep/x.txt");
    rmSync(join(repo, "keep"), { recursive: true, force: true });
    rmSync(join(repo, "calm.txt"));
  });

  await test("closing the panel returns the keyboard to the terminal", async () => {
    await click('.changes-panel button[aria-label="Close"]');
    await waitFor(async () => !(await ui()).changes, "the panel to close");
    await waitFor(() => page.execute(() => document.activeElement?.classList.contains("xterm-helper-textarea")), "the terminal to have the focus");
  });

  await test("an outside write updates the open file in place and highlights it", async () => {
    key("ctrl+shift+i");
    await waitFor(() => count(".code-view .cm-content"), "the code view", 20000);
    await clickWhen('.cv-file[data-path="a.txt"]', "a.txt in the tree");
    await waitFor(async () => (await editorText()) === "one\ntwo changed\nthree\n", "a.txt in the editor");
    writeFileSync(join(repo, "a.txt"), "one\ntwo changed\nthree\nfour from agent\n");
    await waitFor(async () => (await editorText())?.endsWith("four from agent\n"), "the agent's line in the editor");
    await waitFor(() => count(".cm-agent-line"), "the highlight");
    assertEqual(await text(".cm-agent-line"), "four from agent", "the lit line");
    assertEqual(await text(".cv-status"), "a.txtTXTSaved", "status: still saved");
    assert((await count('.cv-edited[data-path="a.txt"]')) === 1, "a.txt in the Edited list");
    await waitFor(async () => (await count(".cm-agent-line")) === 0, "the highlight to fade after 4 s", 10000);
  });

  await test("follow mode opens a file written by a script", async () => {
    await page.execute(() => window.__corvane_e2e.update_settings({ codeFollow: true }));
    execFileSync("sh", ["-c", `mkdir -p src/feature && printf 'export const y = 2;\\n' > src/feature/new.ts`], { cwd: repo });
    await waitFor(async () => (await text(".cv-tab.active .cv-tab-name")) === "new.ts", "the new file's tab", 10000);
    assertEqual(await editorText(), "export const y = 2;\n", "its text");
    await page.execute(() => window.__corvane_e2e.update_settings({ codeFollow: false }));
  });

  await test("a dirty tab whose file changed on disk offers Overwrite and keeps both texts", async () => {
    await page.execute(() => [...document.querySelectorAll(".cv-tab")].find((t) => t.textContent.startsWith("a.txt")).dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })));
    await waitFor(async () => (await editorText())?.startsWith("one\n"), "a.txt shown");
    await typeInEditor("ctrl+Home", "mine ");
    await waitFor(async () => (await editorText())?.includes("mine "), "the typed text").catch(whereKeysWent);
    await waitFor(() => count(".cv-dirty"), "the dirty dot");
    writeFileSync(join(repo, "a.txt"), "theirs\n");
    await waitFor(() => count(".cv-tab.conflict"), "the tab in conflict");
    assert((await text(".cv-status")).includes("Changed on disk"), await text(".cv-status"));
    const mine = await editorText();
    assert(mine.includes("mine ") && !mine.includes("theirs"), mine);
    key("ctrl+s");
    await waitFor(async () => (await ui()).prompt?.title === "a.txt changed on disk", "the overwrite question");
    assertEqual(readFileSync(join(repo, "a.txt"), "utf8"), "theirs\n", "their version still on disk");
    assertEqual(await editorText(), mine, "my version still in the editor");
    await answerPrompt("a.txt changed on disk");
    await waitFor(() => readFileSync(join(repo, "a.txt"), "utf8") === mine, "my version written");
    await waitFor(async () => (await text(".cv-status"))?.endsWith("Saved"), "saved");
  });

  await test("figure: the code view opening a 5 MiB file", async () => {
    const line = "const value = 'abcdefghijklmnopqrstuvwxyz0123456789';\n";
    const big = line.repeat(Math.floor((5 * 1024 * 1024) / line.length));
    writeFileSync(join(repo, "big.ts"), big);
    writeFileSync(join(repo, "small.ts"), line.repeat(100));
    const open = (name) =>
      page.executeAsync((name, done) => {
        const t0 = performance.now();
        document.querySelector(`.cv-file[data-path="${name}"]`)?.click();
        const tick = () => {
          const tab = document.querySelector(".cv-tab.active .cv-tab-name")?.textContent;
          if (tab === name && window.__corvane_e2e_code?.text()) requestAnimationFrame(() => done(performance.now() - t0));
          else setTimeout(tick, 5);
        };
        tick();
      }, name);
    await waitFor(() => count('.cv-file[data-path="big.ts"]').then((n) => n || count('.cv-file[data-path="small.ts"]')), "the new files in the tree", 10000);
    await waitFor(() => count('.cv-file[data-path="big.ts"]'), "big.ts in the tree");
    const small = await open("small.ts");
    const largeMs = await open("big.ts");
    console.log(`figure: open ${(big.length / 1048576).toFixed(2)} MiB file ${largeMs.toFixed(0)} ms; 5.6 KiB file ${small.toFixed(0)} ms; ratio ${(largeMs / Math.max(small, 1)).toFixed(1)}x`);
    await setUi({ code: false });
    await waitFor(async () => !(await ui()).code, "the code view to close");
  });

  await test("figure: Changes panel refresh on a 20,000-file repository with 200 changed files", async () => {
    const bigRepo = join(scratchDir("corvane-e2e-repo-"), "big");
    mkdirSync(bigRepo);
    git(bigRepo, "init", "-q", "-b", "main");
    git(bigRepo, "config", "user.email", "e2e@example.invalid");
    git(bigRepo, "config", "user.name", "e2e");
    for (let d = 0; d < 200; d++) {
      mkdirSync(join(bigRepo, `d${d}`));
      for (let f = 0; f < 100; f++) writeFileSync(join(bigRepo, `d${d}`, `f${f}.txt`), `line ${f}\n`);
    }
    git(bigRepo, "add", "-A");
    git(bigRepo, "commit", "-q", "-m", "start");
    for (let d = 0; d < 200; d++) writeFileSync(join(bigRepo, `d${d}`, "f0.txt"), "line 0\nmore\n");
    const smallRepo = makeRepo("small", { "x.txt": "x\n" });
    writeFileSync(join(smallRepo, "x.txt"), "y\n");
    // The page clock starts, the action runs, and the clock stops on the frame
    // after the panel holds `rows` rows.
    const timed = async (rows, action) => {
      await page.execute((rows) => {
        window.__e2e_timing = null;
        const t0 = performance.now();
        const tick = () => {
          // Rows out of sight are not drawn: the list tells how many it holds.
          const list = document.querySelector(".change-list");
          const n = list && list.querySelector(".change-row") ? Number(list.dataset.count) : 0;
          if (n === rows) requestAnimationFrame(() => (window.__e2e_timing = performance.now() - t0));
          else if (performance.now() - t0 > 90000) window.__e2e_timing = -1 - n;
          else setTimeout(tick, 5);
        };
        tick();
      }, rows);
      await action();
      const ms = await waitFor(() => page.execute(() => window.__e2e_timing), `${rows} rows`, 100000);
      assert(ms > 0, `only ${-1 - ms} rows after 90 s`);
      return ms;
    };
    const measure = async (dir, rows, extra) => {
      await openSpace(dir);
      const open = await timed(rows, () => setUi({ changes: true }));
      writeFileSync(join(dir, extra), "new\n");
      const refresh = await timed(rows + 1, () => click('button[aria-label="Refresh"]'));
      return { open, refresh };
    };
    const closeChanges = async () => {
      await click('.changes-panel button[aria-label="Close"]');
      await waitFor(async () => !(await ui()).changes, "the panel to close");
    };
    const small = await measure(smallRepo, 1, "added.txt");
    await closeChanges();
    const big = await measure(bigRepo, 200, "added.txt");
    await closeChanges();
    const f = (x) => x.toFixed(0);
    console.log(`figure: Changes panel, 20,000 files / 200 changed: open ${f(big.open)} ms, refresh ${f(big.refresh)} ms; 1 file / 1 changed: open ${f(small.open)} ms, refresh ${f(small.refresh)} ms; refresh ratio ${(big.refresh / Math.max(small.refresh, 1)).toFixed(1)}x`);
    rmSync(join(bigRepo, ".."), { recursive: true, force: true });
    rmSync(join(smallRepo, ".."), { recursive: true, force: true });
  });
  await test("a second launch switching spaces while a checkpoint is named leaves the window whole", async () => {
    const other = makeRepo("other", { "o.txt": "o\n" });
    try {
      await openSpace(repo);
      if (!(await ui()).changes) key("ctrl+shift+g");
      await clickWhen(".changes-panel .segmented button:nth-child(2)", "the Checkpoints option");
      await clickWhen(".cp-create", "Create checkpoint");
      await waitFor(async () => (await ui()).prompt?.title === "Create checkpoint", "the label prompt");
      xdotool("windowfocus", "--sync", windowId());
      xdotool("type", "--delay", "30", "half");
      execFileSync(binary, ["--open", other], { env: { ...process.env, ...home.env, SHELL: "/bin/bash" }, stdio: "pipe", timeout: 30000 });
      await waitFor(
        () => page.execute((other) => window.__corvane_e2e.getState().spaces.find((sp) => sp.id === window.__corvane_e2e.getState().activeSpaceId)?.path === other, other),
        "the other space active",
      );
      // Commands the page has sent and not yet had answered.
      await page.execute(() => {
        const hub = window.__CORVANE_IPC__;
        const invoke = hub.invoke.bind(hub);
        window.__e2e_unanswered = 0;
        hub.invoke = (cmd, args) => {
          window.__e2e_unanswered++;
          return invoke(cmd, args).finally(() => window.__e2e_unanswered--);
        };
      });
      xdotool("windowfocus", "--sync", windowId());
      xdotool("type", "--delay", "30", " named");
      key("Return");
      // The checkpoint made, and what the view asked after it answered and
      // drawn: whatever the switch broke has broken by then.
      await waitFor(
        () => page.execute(() => window.__corvane_e2e.getState().ui.toasts.some((t) => /^(Checkpoint saved|Couldn't create checkpoint)/.test(t.title))),
        "the checkpoint's answer",
      );
      await waitFor(
        () => page.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(window.__e2e_unanswered === 0)))),
        "the page's commands answered",
      );
      const shape = await page.execute(() => ({
        children: document.getElementById("root")?.childElementCount ?? 0,
        errors: [...document.querySelectorAll(".panel-error h3")].map((e) => e.textContent),
      }));
      assert(shape.children > 0, "the page is not blank");
      assertEqual(JSON.stringify(shape.errors), "[]", "views that stopped working");
      let log = "";
      try {
        log = readFileSync(join(data, "startup-error.log"), "utf8");
      } catch {
        // no log: nothing went wrong
      }
      assert(!log.includes("page error"), `the program's log: ${log}`);
    } finally {
      rmSync(join(other, ".."), { recursive: true, force: true });
    }
  });
} finally {
  await app.close();
  await removeHome(home);
  rmSync(join(repo, ".."), { recursive: true, force: true });
}
finish();
