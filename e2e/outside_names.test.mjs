// Files named like an object's own machinery (a file "__proto__", folders
// "constructor" and "hasOwnProperty") come and go while the code view is
// open: the tree, its git marks, tabs and the Changes panel show them as the
// names they are. A code view broken by a report it does not expect comes
// back on a real click on "Reload panel", with its tabs. Save as makes the
// folders typed; the diff header shows "--help" in its own order.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, call, centreOf, finish, freshHome, launch, makeRepo, pageDom, removeHome, test, waitFor, windowOf, writeSettings, xdoClickAt, xdoKeys, xdoType } from "./lib.mjs";

const repo = makeRepo("names", { "a.txt": "one\n" });
const home = freshHome();
writeSettings(home, { codeFollow: false });
const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;
const { count, text, openSpace } = pageDom(page);
const win = () => waitFor(() => windowOf(home), "the window");
const clickOn = async (sel, what) => xdoClickAt(await win(), await centreOf(page, sel, what));
const row = (path) => `.code-view .cv-row[data-path="${path}"]`;
const failed = () => page.execute(() => [...document.querySelectorAll(".panel-error")].map((e) => e.querySelector("h3").textContent));
const noneFailed = async (when) => assertEqual(JSON.stringify(await failed()), "[]", `views that stopped working ${when}`);
const editorText = () => page.execute(() => window.__corvane_e2e_code?.text() ?? null);

// Pairs, not an object: "__proto__" in an object literal is no key.
const ADDED = [
  ["__proto__", "proto text\n"],
  ["constructor/toString", "inside\n"],
  ["hasOwnProperty/valueOf", "deeper\n"],
  ["--help", "help\n"],
];
const addFiles = () => {
  for (const [rel, content] of ADDED) {
    mkdirSync(join(repo, rel, ".."), { recursive: true });
    writeFileSync(join(repo, rel), content);
  }
};

try {
  await waitFor(() => page.execute(() => window.__corvane_e2e?.getState().ready), "the page", 30000);
  await openSpace(repo);

  await test("files and folders named like the machinery appear in the open code view with their marks", async () => {
    await xdoKeys(home, "ctrl+shift+i");
    await waitFor(() => count(row("a.txt")), "the tree");
    addFiles();
    await waitFor(async () => (await text(row("__proto__"))) === "__proto__U", "the __proto__ file with its mark", 20000);
    for (const folder of ["constructor", "hasOwnProperty"]) await waitFor(() => count(row(folder)), `the ${folder} folder`);
    await noneFailed("with the files added");
    await clickOn(row("constructor"), "the constructor folder");
    await waitFor(async () => (await text(row("constructor/toString"))) === "toStringU", "constructor/toString with its mark");
    await clickOn(row("__proto__"), "the __proto__ file");
    await waitFor(async () => (await editorText()) === "proto text\n", "the __proto__ file's text in a tab");
    assertEqual(await text(".code-view .cv-tab.active .cv-tab-name"), "__proto__", "the tab's name");
    await noneFailed("with the file open");
  });

  await test("a code view that stopped working comes back on Reload panel, its tabs kept", async () => {
    // A change report with a path that is not text: the view fails drawing it.
    const sent = await call(page, "e2e_emit", { event: "code-changed", payload: { root: repo, changes: [{ path: 7, kind: "write" }] } });
    assert(sent.ok, JSON.stringify(sent));
    await waitFor(async () => (await failed()).includes("Code view stopped working"), "the code view's error named for it");
    await clickOn('.panel-error[data-panel="Code view"] button', "Reload panel");
    await waitFor(async () => (await failed()).length === 0, "no view in error");
    await waitFor(async () => (await text(row("__proto__"))) === "__proto__U", "the tree listed again");
    assertEqual(await text(".code-view .cv-tab.active .cv-tab-name"), "__proto__", "the tab kept");
    assertEqual(await editorText(), "proto text\n", "its text kept");
  });

  await test("closed after failing, its error box goes; opened again, the code view is back", async () => {
    await call(page, "e2e_emit", { event: "code-changed", payload: { root: repo, changes: [{ path: 8, kind: "write" }] } });
    await waitFor(async () => (await failed()).includes("Code view stopped working"), "the code view's error");
    await xdoKeys(home, "ctrl+shift+i");
    await waitFor(async () => (await failed()).length === 0, "the error box gone with the view");
    await xdoKeys(home, "ctrl+shift+i");
    await waitFor(async () => (await text(row("__proto__"))) === "__proto__U", "the tree back");
    assertEqual(await editorText(), "proto text\n", "the tab's text kept");
    await noneFailed("after opening the view again");
  });

  await test("the Changes panel lists the names, and the diff header shows --help in its own order", async () => {
    await xdoKeys(home, "ctrl+shift+g");
    const listed = () => page.execute(() => [...document.querySelectorAll(".change-row")].map((r) => r.dataset.path).sort().join(" "));
    await waitFor(async () => (await listed()) === "--help __proto__ constructor/toString hasOwnProperty/valueOf", "a row for each added file", 15000);
    await clickOn('.change-row[data-path="--help"]', "the --help row");
    await waitFor(async () => (await text(".diff-body"))?.includes("+help"), "the --help diff");
    // Where the first and last characters are drawn: "-" left of "p".
    const drawn = await page.execute(() => {
      const node = document.querySelector(".diff-path bdi").firstChild;
      const at = (i) => {
        const r = document.createRange();
        r.setStart(node, i);
        r.setEnd(node, i + 1);
        return r.getBoundingClientRect().left;
      };
      return { text: node.textContent, first: at(0), last: at(node.textContent.length - 1) };
    });
    assertEqual(drawn.text, "--help", "the header's text");
    assert(drawn.first < drawn.last, `"--help" drawn in its own order: ${JSON.stringify(drawn)}`);
    await noneFailed("in the Changes panel");
  });

  await test("files going away while open leave the views whole, and Save as makes the folders typed", async () => {
    await xdoKeys(home, "ctrl+shift+i");
    await waitFor(() => count(".code-view .cm-content"), "the code view again");
    // Unsaved text in the __proto__ tab, whose file then goes away.
    await clickOn(".code-view .cm-content", "the editor");
    await waitFor(() => page.execute(() => !!document.activeElement?.closest(".code-view .cm-editor")), "the keyboard in the editor");
    await xdoKeys(home, "ctrl+End");
    await xdoType(home, "mine");
    await waitFor(async () => (await editorText()) === "proto text\nmine", "the typed text");
    for (const rel of ["__proto__", "constructor", "hasOwnProperty", "--help"]) rmSync(join(repo, rel), { recursive: true });
    await waitFor(async () => (await count(row("constructor"))) === 0 && (await count(row("__proto__"))) === 0, "the names gone from the tree", 20000);
    await waitFor(() => count(".code-view .cv-save-as"), "Save as… for the deleted file");
    await noneFailed("with the files removed");
    await clickOn(".code-view .cv-save-as", "Save as…");
    await waitFor(() => page.execute(() => document.activeElement?.matches(".dialog.prompt input")), "the Save as field with the keyboard");
    await xdoKeys(home, "ctrl+a");
    await xdoType(home, "newdir/deep/file.txt");
    await xdoKeys(home, "Return");
    const saved = join(repo, "newdir", "deep", "file.txt");
    await waitFor(() => existsSync(saved), "the file saved in the folders typed");
    assertEqual(readFileSync(saved, "utf8"), "proto text\nmine", "the saved text");
    await waitFor(async () => (await text(".code-view .cv-tab.active .cv-tab-name")) === "file.txt", "the tab under its new name");
    await waitFor(async () => (await text(".code-view .cv-status"))?.includes("Saved"), "the tab saved");
    await noneFailed("after Save as");
  });
} finally {
  await app.close();
  await removeHome(home);
  rmSync(join(repo, ".."), { recursive: true, force: true });
}
finish();
