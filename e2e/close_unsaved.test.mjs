// Closing the window with unsaved files in the code view: one question
// lists every one of them, across spaces, with Save all, Discard all and
// Cancel; Save all writes them all before the window goes.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, centreOf, assertEqual, finish, freshHome, launch, makeRepo, pageDom, removeHome, test, waitFor, xdoClickAt } from "./lib.mjs";

const one = makeRepo("one", { "a.txt": "a\n", "b.txt": "b\n" });
const two = makeRepo("two", { "c.txt": "c\n" });
const home = freshHome();
const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
mkdirSync(data, { recursive: true });
writeFileSync(
  join(data, "settings.json"),
  JSON.stringify({ settingsVersion: 3, onboarded: true, lastSeenVersion: "0.2.5", webgl: false, codeFollow: false }),
);

const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;
const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
const windowId = () => xdotool("search", "--onlyvisible", "--limit", "1", "--name", "^Corvane");
const key = (...combos) => {
  xdotool("windowfocus", "--sync", windowId());
  xdotool("key", "--clearmodifiers", "--delay", "30", ...combos);
};
const type = (text) => {
  xdotool("windowfocus", "--sync", windowId());
  xdotool("type", "--delay", "30", text);
};
const mouseClick = async (sel) => xdoClickAt(windowId(), await centreOf(page, sel));
const { ui, text, count, clickWhen, openSpace } = pageDom(page);
const editorText = () => page.execute(() => window.__corvane_e2e_code?.text() ?? null);
const openCode = async () => {
  if (!(await ui()).code) key("ctrl+shift+i");
  await waitFor(async () => (await ui()).code && (await count(".code-view .cm-content")), "the code view", 20000);
};
// Opens a file and types at its start.
const edit = async (rel, typed) => {
  await clickWhen(`.cv-file[data-path="${rel}"]`, `${rel} in the tree`);
  await waitFor(async () => (await text(".cv-tab.active .cv-tab-name")) === rel, `${rel}'s tab`);
  await page.execute(() => document.querySelector(".code-view .cm-content").focus());
  type(typed);
  await waitFor(async () => (await editorText())?.startsWith(typed), `the text typed into ${rel}`);
};
const dialogButtons = () => page.execute(() => [...document.querySelectorAll(".dialog.prompt .dialog-buttons button")].map((b) => b.textContent));
const alive = () => page.execute(() => true).then(() => true, () => false);

try {
  await waitFor(() => page.execute(() => window.__corvane_e2e?.getState().ready), "the page", 30000);

  await test("one question lists every unsaved file; Cancel keeps the window and the edits", async () => {
    await openSpace(one);
    await openCode();
    await edit("a.txt", "A1 ");
    await edit("b.txt", "B1 ");
    await openSpace(two);
    await openCode();
    await edit("c.txt", "C1 ");
    await mouseClick(".caption.close");
    await waitFor(async () => (await ui()).prompt?.title === "Save changes to 3 files?", "the one question");
    const items = await page.execute(() => [...document.querySelectorAll(".dialog.prompt .prompt-items li")].map((li) => li.textContent));
    assertEqual(items.length, 3, "files listed");
    for (const name of ["a.txt", "b.txt", "c.txt"]) assert(items.some((i) => i.startsWith(name)), `${name} listed: ${items}`);
    assertEqual(JSON.stringify(await dialogButtons()), JSON.stringify(["Cancel", "Discard all", "Save all"]), "the answers");
    await mouseClick(".dialog.prompt .dialog-buttons button:first-child");
    await waitFor(async () => !(await ui()).prompt, "the question gone");
    assert(await alive(), "the window stays");
    assertEqual(readFileSync(join(two, "c.txt"), "utf8"), "c\n", "c.txt untouched");
    assertEqual(await count(".cv-tab.active .cv-dirty"), 1, "c.txt still unsaved");
  });

  await test("Save all writes every unsaved file, then the window closes", async () => {
    await mouseClick(".caption.close");
    await waitFor(async () => (await ui()).prompt?.title === "Save changes to 3 files?", "the question again");
    await mouseClick(".dialog.prompt button.primary");
    await waitFor(async () => !(await alive()), "the window to close", 20000);
    assertEqual(readFileSync(join(one, "a.txt"), "utf8"), "A1 a\n", "a.txt");
    assertEqual(readFileSync(join(one, "b.txt"), "utf8"), "B1 b\n", "b.txt");
    assertEqual(readFileSync(join(two, "c.txt"), "utf8"), "C1 c\n", "c.txt");
  });
} finally {
  await app.close();
  await removeHome(home);
  rmSync(join(one, ".."), { recursive: true, force: true });
  rmSync(join(two, ".."), { recursive: true, force: true });
}
finish();
