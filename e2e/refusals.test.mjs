// What the user asked for answers, also when it cannot be done: `--open` on
// a FIFO or a file is refused as a missing folder is, at the start and from
// a second launch, and the space menu's "Open in editor" with an editor that
// is not installed and "Reveal in file manager" with no file manager each
// say so on screen.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  assert,
  assertEqual,
  binary,
  call,
  centreOf,
  desktopEnv,
  finish,
  freshHome,
  launch,
  machinePath,
  removeHome,
  scratchDir,
  test,
  waitFor,
  windowOf,
  writeSettings,
  xdoClickAt,
} from "./lib.mjs";

const home = freshHome();
// xdg-open as it is where no program is set up for folders: it ends at once
// with its code 3.
const bin = join(home.home, "bin");
mkdirSync(bin);
writeFileSync(join(bin, "xdg-open"), "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n", { mode: 0o755 });
const path = `${bin}:${machinePath}`;
writeFileSync(join(home.home, ".profile"), `PATH=${path}\n`);
home.env.PATH = path;
writeSettings(home, { editor: "no-such-editor-e2e" });

// Outside the home, which is a space of its own: the project gets one too.
const project = join(scratchDir("corvane-e2e-refusals-"), "project");
mkdirSync(project);
const fifo = join(home.home, "pipe");
execFileSync("mkfifo", [fifo]);
const file = join(project, "notes.txt");
writeFileSync(file, "notes\n");

// The error toasts on screen: title and description as drawn.
const shownErrors = (page) =>
  page.execute(() =>
    [...document.querySelectorAll(".toast-error")]
      .filter((t) => t.getBoundingClientRect().height > 0)
      .map((t) => ({ title: t.querySelector(".toast-title")?.textContent, description: t.querySelector(".toast-description")?.textContent ?? null })),
  );
const waitForError = (page, title, what, description = undefined) =>
  waitFor(
    async () => (await shownErrors(page)).find((t) => t.title === title && (description === undefined || t.description === description)),
    what,
    30000,
  );
const spacePaths = (page) => page.execute(() => window.__corvane_e2e.getState().spaces.map((s) => s.path));

const app = await launch({ home, args: ["--open", fifo] });
const { page } = app;
try {
  await test("--open on a FIFO at the start is refused on screen, and no space is made for it", async () => {
    await waitForError(page, "Not a folder", "the refusal of the FIFO, naming it", fifo);
    assert(!(await spacePaths(page)).includes(fifo), "a space for the FIFO");
  });

  await test("--open on a file from a second launch is refused the same way", async () => {
    execFileSync(binary, ["--open", file], { env: desktopEnv({ ...process.env, ...home.env }), stdio: "pipe", timeout: 30000 });
    await waitForError(page, "Not a folder", "the refusal of the file, naming it", file);
    assert(!(await spacePaths(page)).includes(file), "a space for the file");
  });

  // The project as a space, as a second launch opens it.
  execFileSync(binary, ["--open", project], { env: desktopEnv({ ...process.env, ...home.env }), stdio: "pipe", timeout: 30000 });
  await waitFor(async () => (await spacePaths(page)).includes(project), "the project's space");
  const win = await waitFor(() => windowOf(home), "the program's window");
  const fromSpaceMenu = async (entry) => {
    xdoClickAt(win, await centreOf(page, ".space-row .space-name", "the project's row", "project"), 3);
    xdoClickAt(win, await centreOf(page, ".context-menu .menu-label", `"${entry}" in the space's menu`, entry));
    await waitFor(() => page.execute(() => !document.querySelector(".context-menu")), "the menu closed");
  };

  await test("the space menu's Open in editor with an editor that is not installed says so", async () => {
    await fromSpaceMenu("Open in editor");
    const toast = await waitForError(page, "Couldn't open the editor", "the editor's failure on screen");
    assertEqual(toast.description, "Editor not found: no-such-editor-e2e", "why");
  });

  await test("the space menu's Reveal in file manager with no file manager says so", async () => {
    await fromSpaceMenu("Reveal in file manager");
    const title = `Couldn't open the folder ${project}: no program is set up to open folders (no file manager was found).`;
    await waitForError(page, title, "the file manager's failure on screen");
  });

  await test("a 1 MiB address the opener refuses is named cut, as every error names an input", async () => {
    const url = `file:///${"a".repeat(1 << 20)}`;
    const answer = await call(page, "plugin:opener|open_url", { url });
    assertEqual(answer, { ok: false, error: `Not allowed to open url file:///${"a".repeat(52)}\u2026${"a".repeat(59)}` }, "the answer");
  });
} finally {
  await app.close();
  await removeHome(home);
}
finish();
