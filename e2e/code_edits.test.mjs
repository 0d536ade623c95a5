// The code view and the Changes panel as a new user meets them on a real
// repository: unsaved edits across every way of closing the view, across
// space switches and before a space is removed, typing
// while a script rewrites the open file, files saved byte for byte (CRLF,
// Latin-1), "Open in editor" through an editor of the test's own, the tree
// after outside changes, the monospace font, and the smaller rows.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, centreOf, assertEqual, finish, freshHome, git, launch, makeRepo, pageDom, removeHome, test, waitFor, xdoClickAt } from "./lib.mjs";

const crlf = "first line\r\nsecond line\r\nthird line\r\n";
const latin1 = Buffer.from("caf\xe9 cr\xe8me br\xfbl\xe9e\nna\xefve\n", "latin1");
const repo = makeRepo("shop", {
  "a.txt": "one\ntwo\nthree\n",
  "b.txt": "bee\n",
  "crlf.txt": crlf,
  "latin1.txt": latin1,
  "src/app.ts": "export const x = 1;\n",
  "old name.txt": "renamed content\n",
});
const home = freshHome();
// The editor of this test: it writes down the arguments it was started with.
const bin = join(home.home, "bin");
mkdirSync(bin);
const editorRecord = join(home.home, "editor-args.txt");
const editor = join(bin, "record-editor");
writeFileSync(editor, `#!/bin/sh\nprintf '%s\\n' "$@" > '${editorRecord}.tmp' && mv '${editorRecord}.tmp' '${editorRecord}'\n`);
chmodSync(editor, 0o755);
const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
mkdirSync(data, { recursive: true });
writeFileSync(
  join(data, "settings.json"),
  JSON.stringify({ settingsVersion: 3, onboarded: true, lastSeenVersion: "0.2.5", webgl: false, codeFollow: false, editor }),
);

const app = await launch({ home, env: { SHELL: "/bin/bash", PATH: `${bin}:${process.env.PATH}` } });
const { page } = app;
const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
const windowId = () => xdotool("search", "--onlyvisible", "--limit", "1", "--name", "^Corvane");
const key = (...combos) => {
  const id = windowId();
  xdotool("windowfocus", "--sync", id);
  xdotool("key", "--clearmodifiers", "--delay", "30", ...combos);
};
const type = (text, delay = 30) => {
  const id = windowId();
  xdotool("windowfocus", "--sync", id);
  xdotool("type", "--delay", String(delay), text);
};
// A real click in the middle of the element (1 left, 3 right).
const mouseClick = async (sel, button = 1) => xdoClickAt(windowId(), await centreOf(page, sel), button);
const { ui, text, count, click, clickWhen, openSpace } = pageDom(page);
const editorText = () => page.execute(() => window.__corvane_e2e_code?.text() ?? null);
const codeShown = () => page.execute(() => (document.querySelector("aside.code-view")?.getClientRects().length ?? 0) > 0);
const focusEditor = () => page.execute(() => document.querySelector(".code-view .cm-content").focus());
const onDisk = (rel) => readFileSync(join(repo, rel));
const openFile = async (rel, expected) => {
  await clickWhen(`.cv-file[data-path="${rel}"]`, `${rel} in the tree`);
  await waitFor(async () => (await text(".cv-tab.active .cv-tab-name")) === rel.split("/").pop(), `${rel}'s tab`);
  if (expected !== undefined) await waitFor(async () => (await editorText()) === expected, `${rel} in the editor`);
};
const openCode = async () => {
  key("ctrl+shift+i");
  await waitFor(async () => (await ui()).code && (await codeShown()) && (await count(".code-view .cm-content")), "the code view", 20000);
};
const toasts = () => page.execute(() => window.__corvane_e2e.getState().ui.toasts.map((t) => `${t.title} — ${t.description ?? ""}`));

try {
  await waitFor(() => page.execute(() => window.__corvane_e2e?.getState().ready), "the page", 30000);
  await openSpace(repo);

  await test("unsaved edits survive every way of closing the code view", async () => {
    await openCode();
    await openFile("a.txt", "one\ntwo\nthree\n");
    await focusEditor();
    type("mine ");
    await waitFor(async () => (await editorText())?.includes("mine "), "the typed text");
    const typed = await editorText();
    const ways = [
      ["Ctrl+Shift+I", () => key("ctrl+shift+i")],
      ["Ctrl+Shift+G", () => key("ctrl+shift+g")],
      ["the close button", () => mouseClick('.code-view button[aria-label="Close"]')],
      ["Escape", async () => {
        await focusEditor();
        key("Escape");
      }],
    ];
    for (const [way, close] of ways) {
      await close();
      await waitFor(async () => !(await ui()).code && !(await codeShown()), `the view to close with ${way}`);
      assertEqual(onDisk("a.txt").toString(), "one\ntwo\nthree\n", `the file after ${way}`);
      await openCode();
      assertEqual(await editorText(), typed, `the unsaved text after ${way}`);
      assertEqual(await count(".cv-tab.active .cv-dirty"), 1, `the dirty dot after ${way}`);
      assertEqual(await text(".cv-tab.active .cv-tab-name"), "a.txt", `the shown tab after ${way}`);
    }
    if ((await ui()).changes) key("ctrl+shift+g");
  });

  await test("each space keeps its unsaved edits; removing the space asks about them first", async () => {
    const alpha = makeRepo("alpha", { "a.txt": "alpha one\n", "b.txt": "alpha bee\n" });
    const beta = makeRepo("beta", { "c.txt": "beta\n" });
    try {
      await openSpace(alpha);
      const alphaId = await page.execute(() => window.__corvane_e2e.getState().activeSpaceId);
      if (!(await ui()).code) await openCode();
      await waitFor(async () => (await text(".code-view .cv-status")) === alpha, "alpha's empty code view");
      await openFile("b.txt", "alpha bee\n");
      await openFile("a.txt", "alpha one\n");
      await focusEditor();
      type("kept ");
      await waitFor(async () => (await editorText()) === "kept alpha one\n", "the typed text");
      const back = async (how) => {
        await waitFor(async () => (await text(".cv-tab.active .cv-tab-name")) === "a.txt", `alpha's a.txt after ${how}`);
        assertEqual(await editorText(), "kept alpha one\n", `the unsaved text after ${how}`);
        assertEqual(await count('.cv-tab[title="a.txt"] .cv-dirty'), 1, `the dirty dot after ${how}`);
        assertEqual(await count(".cv-tab.conflict"), 0, `no tab in conflict after ${how}`);
        assertEqual(readFileSync(join(alpha, "a.txt"), "utf8"), "alpha one\n", `a.txt on disk after ${how}`);
      };
      // Another folder opened as a space, then alpha's row in the sidebar.
      await openSpace(beta);
      await waitFor(async () => (await text(".code-view .cv-status")) === beta && (await count(".cv-tab")) === 0, "beta's own empty view");
      // A file written while alpha is away shows its new text on return.
      writeFileSync(join(alpha, "b.txt"), "alpha bee from an agent\n");
      await mouseClick(`.space-row[data-space-id="${alphaId}"] .space-name`);
      await back("a click on alpha's row");
      await mouseClick('.cv-tab[title="b.txt"]');
      await waitFor(async () => (await editorText()) === "alpha bee from an agent\n", "b.txt's text written while away");
      await mouseClick('.cv-tab[title="a.txt"]');
      // The space keys, there and back.
      key("ctrl+Next");
      await waitFor(async () => (await text(".code-view .cv-status")) !== alpha && (await count('.cv-tab[title="a.txt"]')) === 0, "the next space's view");
      key("ctrl+Prior");
      await back("Ctrl+PageDown and Ctrl+PageUp");

      const removeAlpha = async () => {
        await mouseClick(`.space-row[data-space-id="${alphaId}"] .space-name`, 3);
        await waitFor(() => page.execute(() => [...document.querySelectorAll(".context-menu .menu-item")].some((b) => b.textContent.includes("Remove space"))), "the space menu");
        await page.execute(() => {
          [...document.querySelectorAll(".context-menu .menu-item")].find((b) => b.textContent.includes("Remove space")).dataset.e2e = "remove";
        });
        await mouseClick('.context-menu [data-e2e="remove"]');
        await waitFor(async () => (await ui()).prompt?.title === "Close a.txt?", "the unsaved file's question");
        assertEqual((await ui()).prompt.message, "Your unsaved changes to this file will be lost.", "the question's text");
      };
      await removeAlpha();
      await mouseClick(".dialog.prompt button:not(.danger)");
      await waitFor(async () => !(await ui()).prompt, "the question answered Cancel");
      assertEqual(await page.execute((id) => window.__corvane_e2e.getState().spaces.some((sp) => sp.id === id), alphaId), true, "alpha kept");
      await back("a cancelled removal");

      await removeAlpha();
      await mouseClick(".dialog.prompt button.danger");
      await waitFor(async () => (await ui()).prompt?.title === "Remove “alpha”?", "the space's own question");
      await mouseClick(".dialog.prompt button.danger");
      await waitFor(
        () => page.execute((id) => !window.__corvane_e2e.getState().spaces.some((sp) => sp.id === id), alphaId),
        "alpha removed",
      );
      assertEqual(readFileSync(join(alpha, "a.txt"), "utf8"), "alpha one\n", "a.txt on disk after the removal");
    } finally {
      await openSpace(repo);
      rmSync(join(alpha, ".."), { recursive: true, force: true });
      rmSync(join(beta, ".."), { recursive: true, force: true });
    }
  });

  await test("Ctrl+S saves the shown tab after a click on its tab", async () => {
    await openFile("a.txt");
    await focusEditor();
    type("also ");
    await waitFor(async () => (await editorText())?.includes("also "), "the typed text");
    const mine = await editorText();
    await openFile("b.txt", "bee\n");
    await mouseClick('.cv-tab[title="a.txt"]');
    await waitFor(async () => (await text(".cv-tab.active .cv-tab-name")) === "a.txt", "a.txt shown");
    key("ctrl+s");
    await waitFor(() => onDisk("a.txt").toString() === mine, "a.txt saved", 5000);
    await waitFor(async () => (await count(".cv-dirty")) === 0, "no dirty tab");
  });

  await test("typing is never lost while a script rewrites the open file every 30 ms", async () => {
    const body = Array.from({ length: 40 }, (_, i) => `body line ${i}`).join("\n") + "\nlast line\n";
    writeFileSync(join(repo, "busy.txt"), `version 0\n${body}`);
    await openFile("busy.txt", `version 0\n${body}`);
    // Each version is written in two steps with a pause between them, as a
    // slow writer does; the page records any text it shows without the end.
    const writer = spawn(
      process.execPath,
      [
        "-e",
        `const fs = require("fs");
         const body = ${JSON.stringify(body)};
         let i = 1;
         const step = () => {
           const text = "version " + i++ + "\\n" + body;
           const fd = fs.openSync(process.argv[1], "w");
           fs.writeSync(fd, text.slice(0, 100));
           setTimeout(() => { fs.writeSync(fd, text.slice(100)); fs.closeSync(fd); setTimeout(step, 30); }, 3);
         };
         step();`,
        join(repo, "busy.txt"),
      ],
      { stdio: "ignore" },
    );
    try {
      await page.execute(() => {
        window.__e2e_half = [];
        window.__e2e_watch = setInterval(() => {
          const t = window.__corvane_e2e_code?.text() ?? "";
          if (!t.includes("last line\n")) window.__e2e_half.push(t.length);
        }, 2);
      });
      await waitFor(async () => /^version ([3-9]|\d\d)/.test((await editorText()) ?? ""), "the script's versions in the editor", 10000);
      await focusEditor();
      key("ctrl+End");
      type("typed while written", 40);
      await waitFor(async () => (await count(".cv-tab.active.conflict")) === 1, "the tab in conflict", 5000);
    } finally {
      writer.kill();
    }
    const shown = await waitFor(async () => {
      const t = await editorText();
      return t.endsWith(`${body}typed while written`) ? t : null;
    }, "every typed character", 30000).catch(async () => {
      throw new Error(`typed characters lost: ${JSON.stringify((await editorText()).slice(-60))}`);
    });
    assert(/^version \d+\n/.test(shown), shown.slice(0, 30));
    const half = await page.execute(() => {
      clearInterval(window.__e2e_watch);
      return window.__e2e_half;
    });
    assertEqual(half, [], "texts shown half written (their lengths)");
    assert((await text(".cv-status")).includes("Changed on disk"), await text(".cv-status"));
    await page.execute(() => document.querySelector(".code-view").dispatchEvent(new KeyboardEvent("keydown", { key: "w", ctrlKey: true, bubbles: true })));
    await waitFor(async () => (await ui()).prompt?.title === "Close busy.txt?", "the close question");
    await page.execute(() => [...document.querySelectorAll(".dialog.prompt button")].pop().click());
    await waitFor(async () => (await count('.cv-tab[title="busy.txt"]')) === 0, "busy.txt's tab to close");
  });

  await test("a CRLF file is saved with CRLF and only the typed change", async () => {
    await openFile("crlf.txt");
    await waitFor(async () => (await editorText()) === crlf, "crlf.txt in the editor").catch(async () => {
      throw new Error(`the editor shows ${JSON.stringify(await editorText())}`);
    });
    await focusEditor();
    key("ctrl+End");
    type("fourth line");
    key("Return");
    type("fifth");
    key("ctrl+Home", "End");
    type("!");
    key("ctrl+s");
    const expected = "first line!\r\nsecond line\r\nthird line\r\nfourth line\r\nfifth";
    await waitFor(() => onDisk("crlf.txt").toString("latin1") === expected, "the saved bytes", 5000).catch(() => {
      throw new Error(`bytes on disk: ${JSON.stringify(onDisk("crlf.txt").toString("latin1"))}`);
    });
  });

  await test("a Latin-1 file opens read-only and keeps its bytes", async () => {
    await openFile("latin1.txt");
    await waitFor(async () => (await editorText())?.startsWith("caf\uFFFD cr"), "latin1.txt in the editor");
    assert((await text(".cv-status")).includes("Read-only: not UTF-8 text"), await text(".cv-status"));
    await focusEditor();
    type("typed");
    key("ctrl+s");
    // Clicks come after the keys: once the other tab shows, the keys were handled.
    await mouseClick('.cv-tab[title="a.txt"]');
    await waitFor(async () => (await text(".cv-tab.active .cv-tab-name")) === "a.txt", "a.txt shown");
    await mouseClick('.cv-tab[title="latin1.txt"]');
    await waitFor(async () => (await text(".cv-tab.active .cv-tab-name")) === "latin1.txt", "latin1.txt shown again");
    assert(!(await editorText()).includes("typed"), "the text took no typing");
    assertEqual(await count(".cv-tab.active .cv-dirty"), 0, "the tab is not dirty");
    assert(onDisk("latin1.txt").equals(latin1), `bytes on disk: ${onDisk("latin1.txt").toString("hex")}`);
  });

  await test("a folder made while the view is open appears in the tree", async () => {
    mkdirSync(join(repo, "newdir/inner"), { recursive: true });
    writeFileSync(join(repo, "newdir/inner/made.txt"), "made\n");
    await waitFor(() => count('.cv-dir[data-path="newdir"]'), "newdir in the tree", 10000);
    // A folder listed once, closed, and opened again is listed afresh.
    await clickWhen('.cv-dir[data-path="src"]', "src in the tree");
    await waitFor(() => count('.cv-file[data-path="src/app.ts"]'), "src's files");
    await click('.cv-dir[data-path="src"]');
    mkdirSync(join(repo, "src/empty-later"));
    await click('.cv-dir[data-path="src"]');
    await waitFor(() => count('.cv-dir[data-path="src/empty-later"]'), "the empty folder made while src was closed");
  });

  await test("an editor's temporary file leaves no trace in the Edited list", async () => {
    execFileSync("sed", ["-i", "s/bee/wasp/", "b.txt"], { cwd: repo });
    await waitFor(() => count('.cv-edited[data-path="b.txt"]'), "b.txt in the Edited list", 10000);
    writeFileSync(join(repo, "marker.txt"), "x\n");
    await waitFor(() => count('.cv-edited[data-path="marker.txt"]'), "the next batch", 10000);
    const edited = await page.execute(() => [...document.querySelectorAll(".cv-edited")].map((e) => e.dataset.path));
    assert(!edited.some((p) => /^sed/.test(p)), JSON.stringify(edited));
  });

  await test("a file whose name holds a backslash keeps its git colour in the tree", async () => {
    writeFileSync(join(repo, "odd\\name.txt"), "odd\n");
    await waitFor(() => count('.cv-file[data-path="odd\\\\name.txt"]'), "the file in the tree", 10000);
    await waitFor(
      () => page.execute(() => document.querySelector('.cv-file[data-path="odd\\\\name.txt"]')?.className.includes("green")),
      "its untracked colour",
      10000,
    );
    assertEqual(await text('.cv-file[data-path="odd\\\\name.txt"] .cv-mark'), "U", "its mark");
  });

  await test("the code view draws in the monospace font", async () => {
    const widths = await page.execute(() => {
      const canvas = document.createElement("canvas").getContext("2d");
      canvas.font = getComputedStyle(document.querySelector(".code-view .cm-scroller")).font;
      return [canvas.measureText("iiiiiiiiii").width, canvas.measureText("MMMMMMMMMM").width];
    });
    assertEqual(widths[0], widths[1], "narrow and wide letters take the same width");
  });

  await test("the Changes panel: monospace diffs, folder rows, renames, Open in editor", async () => {
    const nested = join(repo, "vendor/lib");
    mkdirSync(nested, { recursive: true });
    git(nested, "init", "-q");
    writeFileSync(join(nested, "x.c"), "int x;\n");
    git(repo, "mv", "old name.txt", "new name.txt");
    key("ctrl+shift+g");
    await waitFor(async () => (await ui()).changes, "the Changes panel");
    await waitFor(() => count('.change-row[data-path="vendor/lib/"]'), "the untracked folder's row", 10000);
    assertEqual(await text('.change-row[data-path="vendor/lib/"] .cr-name'), "lib", "the folder row's name");
    assertEqual(await text('.change-row[data-path="vendor/lib/"] .cr-folder'), "vendor", "the folder row's folder");
    await click('.change-row[data-path="new name.txt"]');
    await waitFor(async () => (await text(".diff-body"))?.includes("rename from old name.txt"), "the rename's diff");
    assert(!(await text(".diff-body")).includes("+renamed content"), await text(".diff-body"));
    const widths = await page.execute(() => {
      const canvas = document.createElement("canvas").getContext("2d");
      canvas.font = getComputedStyle(document.querySelector(".diff-line")).font;
      return [canvas.measureText("iiiiiiiiii").width, canvas.measureText("MMMMMMMMMM").width];
    });
    assertEqual(widths[0], widths[1], "the diff's narrow and wide letters take the same width");
    await click('.change-row[data-path="a.txt"]');
    await waitFor(async () => (await text(".diff-path")) === "a.txt", "a.txt's diff");
    await mouseClick('button[aria-label="Open in editor"]');
    await waitFor(() => existsSync(editorRecord), "the editor to start", 10000).catch(async () => {
      throw new Error(`no editor; toasts: ${JSON.stringify(await toasts())}`);
    });
    assertEqual(readFileSync(editorRecord, "utf8"), `-g\n${repo}/a.txt\n`, "the editor's arguments");
    key("ctrl+shift+g");
    await waitFor(async () => !(await ui()).changes, "the panel to close");
  });

  const statusLine = () => text(".cv-status");
  const editorShown = () => page.execute(() => (document.querySelector(".code-view .cv-editor")?.getClientRects().length ?? 0) > 0);
  const newFile = async (rel, body) => {
    writeFileSync(join(repo, rel), body);
    await waitFor(() => count(`.cv-file[data-path="${rel}"]`), `${rel} in the tree`);
  };

  await test("an unsaved tab whose file is deleted keeps its text; Ctrl+S makes the file again", async () => {
    if (!(await ui()).code) await openCode();
    await newFile("doomed.txt", "keep me\n");
    await openFile("doomed.txt", "keep me\n");
    await focusEditor();
    type("typed ");
    await waitFor(async () => (await editorText())?.startsWith("typed "), "the typed text");
    const mine = await editorText();
    rmSync(join(repo, "doomed.txt"));
    await waitFor(async () => (await statusLine())?.includes("Deleted on disk"), "the tab to say its file is gone");
    assert(await editorShown(), "the editor stays on screen");
    assertEqual(await editorText(), mine, "the typed text");
    assert((await statusLine()).includes("Save as…"), "Save as… offered");
    // The text stays editable.
    await focusEditor();
    type("more ");
    await waitFor(async () => (await editorText())?.includes("more "), "typing into a tab whose file is gone");
    const more = await editorText();
    key("ctrl+s");
    await waitFor(() => existsSync(join(repo, "doomed.txt")) && onDisk("doomed.txt").toString() === more, "the file made again", 5000);
    await waitFor(async () => !(await statusLine())?.includes("Deleted on disk") && (await count(".cv-tab.active .cv-dirty")) === 0, "the tab saved");
  });

  await test("a tab whose folder is gone too: Save fails and offers Save as…, which keeps the text under a new name", async () => {
    mkdirSync(join(repo, "gonedir"));
    writeFileSync(join(repo, "gonedir", "inner.txt"), "inside\n");
    await clickWhen('.cv-dir[data-path="gonedir"]', "gonedir in the tree");
    await openFile("gonedir/inner.txt", "inside\n");
    await focusEditor();
    type("saved ");
    await waitFor(async () => (await editorText())?.startsWith("saved "), "the typed text");
    const mine = await editorText();
    rmSync(join(repo, "gonedir"), { recursive: true });
    await waitFor(async () => (await statusLine())?.includes("Deleted on disk"), "the tab to say its file is gone");
    key("ctrl+s");
    await waitFor(async () => (await ui()).prompt?.title === "Save as…", "Save as… offered after the failed save");
    assert((await toasts()).some((t) => t.startsWith("Couldn't save gonedir/inner.txt")), JSON.stringify(await toasts()));
    type("rescued.txt");
    key("Return");
    await waitFor(() => existsSync(join(repo, "rescued.txt")) && onDisk("rescued.txt").toString() === mine, "rescued.txt written", 5000);
    await waitFor(async () => (await text(".cv-tab.active .cv-tab-name")) === "rescued.txt", "the tab under its new name");
    assertEqual(await count(".cv-tab.active .cv-dirty"), 0, "saved");
    assert(!(await statusLine()).includes("Deleted on disk"), "no longer gone");
  });

  await test("a clean tab whose file comes back shows it again", async () => {
    await newFile("returns.txt", "first\n");
    await openFile("returns.txt", "first\n");
    rmSync(join(repo, "returns.txt"));
    await waitFor(async () => (await text(".cv-placeholder h3")) === "Deleted on disk", "the deleted note");
    writeFileSync(join(repo, "returns.txt"), "second\n");
    await waitFor(async () => (await editorShown()) && (await editorText()) === "second\n", "the file's new text in the tab");
  });

  await test("an unsaved tab follows its file when it is renamed", async () => {
    await newFile("moving.txt", "on the move\n");
    await openFile("moving.txt", "on the move\n");
    await focusEditor();
    type("edit ");
    await waitFor(async () => (await editorText())?.startsWith("edit "), "the typed text");
    const mine = await editorText();
    execFileSync("mv", [join(repo, "moving.txt"), join(repo, "moved.txt")]);
    await waitFor(async () => (await text(".cv-tab.active .cv-tab-name")) === "moved.txt", "the tab to follow the rename");
    assertEqual(await editorText(), mine, "the typed text after the rename");
    assertEqual(await count(".cv-tab.active .cv-dirty"), 1, "still unsaved");
    assertEqual(await count('.cv-tab[title="moving.txt"]'), 0, "no tab left under the old name");
    await focusEditor();
    key("ctrl+s");
    await waitFor(() => onDisk("moved.txt").toString() === mine, "moved.txt saved", 5000);
    assert(!existsSync(join(repo, "moving.txt")), "the old name stays gone");
  });

  await test("another program's write right after a save is shown, never hidden as our own", async () => {
    await newFile("quick.txt", "start\n");
    await openFile("quick.txt", "start\n");
    await focusEditor();
    type("mine ");
    await waitFor(async () => (await editorText())?.startsWith("mine "), "the typed text");
    const mine = await editorText();
    key("ctrl+s");
    await waitFor(() => onDisk("quick.txt").toString() === mine, "quick.txt saved", 5000);
    // Well within 1.5 s of the save.
    writeFileSync(join(repo, "quick.txt"), "theirs\n");
    await waitFor(async () => (await editorText()) === "theirs\n", "the other program's text in the tab", 5000);
    await waitFor(async () => (await statusLine())?.includes("Saved"), "the status");
  });

  await test("a folder that can't be watched is told to the user", async () => {
    const gone = makeRepo("gone", { "g.txt": "g\n" });
    if ((await ui()).code) key("ctrl+shift+i");
    await waitFor(async () => !(await ui()).code, "the view closed");
    await openSpace(gone);
    rmSync(join(gone, ".."), { recursive: true, force: true });
    key("ctrl+shift+i");
    await waitFor(async () => (await toasts()).some((t) => t.startsWith(`Couldn't watch ${gone}: `)), "the watch error", 10000).catch(async () => {
      throw new Error(`toasts: ${JSON.stringify(await toasts())}`);
    });
  });
} finally {
  await app.close();
  await removeHome(home);
  rmSync(join(repo, ".."), { recursive: true, force: true });
}
finish();
