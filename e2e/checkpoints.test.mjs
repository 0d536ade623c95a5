// Checkpoints in the real window on a temporary git repository with new,
// untracked files: the sidebar, the status bar and the panel count the same
// changed files; a fresh checkpoint reads "matches now" and follows a file
// edited from the shell while the view is open; restoring one where a file
// became a folder (with an ignored file in it) leaves every byte either on
// disk or in the safety checkpoint, and the undo brings it all back. Clicks
// and typing are real X events.
import { execFileSync } from "node:child_process";
import { lstatSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, finish, freshHome, launch, openRepoSpace, removeHome, scratchDir, seedSettings, test, waitFor, windowOf, xdoType } from "./lib.mjs";

const git = (cwd, ...args) => execFileSync("git", ["-C", cwd, ...args], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
const write = (dir, rel, text) => {
  mkdirSync(join(dir, rel, ".."), { recursive: true });
  writeFileSync(join(dir, rel), text);
};

const repo = join(scratchDir("corvane-e2e-ckpt-"), "site");
mkdirSync(repo);
git(repo, "init", "-q", "-b", "main");
git(repo, "config", "user.email", "e2e@example.invalid");
git(repo, "config", "user.name", "e2e");
write(repo, ".gitignore", "*.log\n");
write(repo, "index.html", "<h1>site</h1>\n");
git(repo, "add", "-A");
git(repo, "commit", "-q", "-m", "start");
// New files nobody added, in a folder of their own: a checkpoint holds
// them, the comparison must too, and every count counts each of them.
write(repo, "drafts/post.md", "# draft\n".repeat(50));
write(repo, "drafts/notes.md", "notes\n");
write(repo, "drafts/img/plan.txt", "plan\n");
write(repo, "server.log", "ignored\n");
write(repo, "index.html", "<h1>site</h1>\n<p>edited</p>\n");

// Every file under the repository, its own .git aside: path → bytes.
function disk(dir, rel = "", out = {}) {
  for (const e of readdirSync(join(dir, rel), { withFileTypes: true })) {
    const path = rel ? `${rel}/${e.name}` : e.name;
    if (path === ".git") continue;
    if (e.isDirectory()) disk(dir, path, out);
    else out[path] = readFileSync(join(dir, path), "latin1");
  }
  return out;
}
const held = (sha, path) => {
  try {
    return execFileSync("git", ["-C", repo, "cat-file", "blob", `${sha}:${path}`], { encoding: "latin1", stdio: ["ignore", "pipe", "pipe"] });
  } catch {
    return null;
  }
};
const fileNow = (rel) => {
  try {
    return lstatSync(join(repo, rel)).isFile() ? readFileSync(join(repo, rel), "utf8") : null;
  } catch {
    return null;
  }
};

const home = freshHome();
seedSettings(home, { codeFollow: false });
const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;
const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8", stdio: "pipe" }).trim();
// A real pointer click in the middle of the element, once it is shown,
// enabled and visible.
const clickOn = async (sel, what) => {
  const at = await waitFor(
    () =>
      page.execute((sel) => {
        const el = document.querySelector(sel);
        if (!el || el.disabled || getComputedStyle(el).visibility !== "visible") return null;
        const r = el.getBoundingClientRect();
        return r.width > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
      }, sel),
    what,
  );
  const win = await waitFor(() => windowOf(home), "the program's window");
  xdotool("mousemove", "--window", win, String(at.x), String(at.y));
  xdotool("click", "1");
};
const confirmPrompt = (what) => clickOn(".dialog.prompt .dialog-buttons button:last-child", what);
const rows = () => page.execute(() => [...document.querySelectorAll(".cp-row")].map((r) => ({ sha: r.dataset.sha, label: r.querySelector(".cp-label").textContent, meta: r.querySelector(".cp-meta").textContent })));
const toasts = () => page.execute(() => window.__corvane_e2e.getState().ui.toasts.map((t) => `${t.title} — ${t.description ?? ""}`));
// The row's restore button shows while the pointer is over the row.
const restoreRow = async (sha, label) => {
  const row = `.cp-row[data-sha="${sha}"]`;
  await clickOn(`${row} .cp-label`, `the row of “${label}”`);
  await clickOn(`${row} button[aria-label="Restore this checkpoint"]`, "the restore button under the pointer");
  await waitFor(() => page.execute(() => window.__corvane_e2e.getState().ui.prompt?.title), "the confirmation");
  assertEqual(await page.execute(() => window.__corvane_e2e.getState().ui.prompt.title), `Restore “${label}”?`, "confirmation title");
  await confirmPrompt("the Restore files button");
};

// Through the button and the label prompt; answers the new row once its
// comparison is shown.
const createCheckpoint = async (label) => {
  await clickOn(".cp-create", "Create checkpoint");
  await waitFor(() => page.execute(() => document.querySelector(".dialog.prompt input") === document.activeElement), "the label field focused");
  await xdoType(home, label);
  await confirmPrompt("the Create checkpoint button");
  return waitFor(async () => (await rows()).find((r) => r.label === label && r.meta.split(" · ").length === 3), `the row of “${label}” with its comparison`, 30000);
};

try {
  await waitFor(() => page.execute(() => window.__corvane_e2e?.getState().ready), "the page", 30000);
  await openRepoSpace(page, repo);
  await page.execute(() => window.__corvane_e2e.set_ui({ changes: true }));

  await test("the sidebar, the status bar and the panel count the same changed files", async () => {
    const counts = () =>
      page.execute(() => ({
        sidebar: [...document.querySelectorAll(".tool-row")].find((r) => r.querySelector(".tool-label")?.textContent === "Changes")?.querySelector(".tool-count")?.textContent ?? null,
        statusBar: [...document.querySelectorAll(".statusbar .sb-btn")].map((b) => b.textContent).find((t) => t.includes(" changed")) ?? null,
        panel: document.querySelector(".change-summary")?.textContent ?? null,
        option: document.querySelector(".changes-panel .segmented .seg-count")?.textContent ?? null,
      }));
    // index.html and the three new files: the folder holding them counts three.
    const want = { sidebar: "4", statusBar: " main · 4 changed", panel: "4 files changed +1 −0", option: "4" };
    const agree = (got) => Object.entries(want).every(([k, v]) => got[k] === v);
    await waitFor(async () => agree(await counts()), "the counts", 15000).catch(async (err) => {
      throw new Error(`${err.message}: ${JSON.stringify(await counts())}`);
    });
  });

  await clickOn(".changes-panel .segmented button:nth-child(2)", "the Checkpoints option");
  await waitFor(() => page.execute(() => document.querySelector(".sp-title h2")?.textContent === "Checkpoints"), "the Checkpoints view");

  await test("a checkpoint taken with untracked files present reads matches now", async () => {
    const row = await createCheckpoint("With new files");
    assert(/^<1m ago · [0-9a-f]{7} · matches now$/.test(row.meta), row.meta);
    assertEqual(held(row.sha, "drafts/post.md"), "# draft\n".repeat(50), "the untracked file is in the checkpoint");
  });

  await test("a checkpoint's comparison follows a file edited from the shell while the view is open", async () => {
    const row = await createCheckpoint("Before the edit");
    assert(row.meta.endsWith(" · matches now"), row.meta);
    // Typed into the space's shell, as a user does it, with the view still open.
    const term = await waitFor(
      () =>
        page.execute(() => {
          const r = document.querySelector(".pane-frame .xterm-screen")?.getBoundingClientRect();
          return r && r.width > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
        }),
      "the terminal",
    );
    const win = await waitFor(() => windowOf(home), "the program's window");
    xdotool("mousemove", "--window", win, String(term.x), String(term.y));
    xdotool("click", "1");
    await xdoType(home, `printf 'one more line\\n' >> '${repo}/index.html'\n`);
    await waitFor(() => fileNow("index.html")?.endsWith("one more line\n"), "the shell's edit on disk");
    const meta = () => rows().then((r) => r.find((x) => x.sha === row.sha)?.meta);
    await waitFor(async () => (await meta())?.endsWith(" · 1 file differ +1 −0"), "the comparison to follow the edit", 20000).catch(async (err) => {
      throw new Error(`${err.message}: ${await meta()}`);
    });
  });

  await test("restoring over a folder that replaced a file keeps every byte on disk or in the safety checkpoint", async () => {
    rmSync(join(repo, "x"), { recursive: true, force: true });
    write(repo, "x", "x was a file\n");
    const made = (await createCheckpoint("Before the folder")).sha;
    rmSync(join(repo, "x"));
    write(repo, "x/inner.txt", "written into the new folder\n");
    write(repo, "x/inner.log", "ignored, only here\n");
    const before = disk(repo);
    await restoreRow(made, "Before the folder");
    await waitFor(() => fileNow("x") === "x was a file\n", "x a file again");
    const safety = await waitFor(async () => (await rows()).find((r) => r.label === "Before restore")?.sha, "the Before restore row");
    const after = disk(repo);
    for (const [path, bytes] of Object.entries(before))
      assert(after[path] === bytes || held(safety, path) === bytes, `${path} is neither on disk nor in the safety checkpoint`);
    const toast = await waitFor(async () => (await toasts()).find((t) => t.startsWith("Restored “Before the folder”")), "the restore toast");
    assertEqual(toast, "Restored “Before the folder” — 2 newer files were in the way and were removed. Undo with the “Before restore” checkpoint.", "toast");

    await restoreRow(safety, "Before restore");
    await waitFor(() => fileNow("x/inner.log") === "ignored, only here\n", "the ignored file back on disk");
    assertEqual(disk(repo), before, "everything back as it was");
  });
} finally {
  await app.close();
  await removeHome(home);
  rmSync(join(repo, ".."), { recursive: true, force: true });
}
finish();
