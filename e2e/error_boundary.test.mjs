// One view failing in the real window: a pane event of a shape the terminals
// view does not expect makes that view fail. The window stays whole, the
// other views still open and take keys, the failed view shows its error with
// "Reload panel", which brings it back once the cause is gone, and the
// program's log holds the error with its stack.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, call, centreOf, finish, freshHome, launch, removeHome, seedSettings, test, waitFor, windowOf, xdoClickAt, xdoKeys, xdoType } from "./lib.mjs";

const home = freshHome();
seedSettings(home);
const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;

const log = () => {
  try {
    return readFileSync(join(data, "startup-error.log"), "utf8");
  } catch {
    return "";
  }
};
const failed = () => page.execute(() => [...document.querySelectorAll(".panel-error")].map((e) => e.dataset.panel));
const paneId = () => page.execute(() => window.__corvane_e2e.getState().focusedPaneId);
const screen = (id) => page.execute((id) => window.__corvane_e2e_terminal.screen(id).join("\n"), id);
// The pane's shell takes real keys: a line typed into it runs.
async function typeIntoTerminal(marker) {
  const id = await paneId();
  const win = await waitFor(() => windowOf(home), "the window");
  xdoClickAt(win, await centreOf(page, ".xterm-screen", "the terminal on screen"));
  await xdoType(home, `echo ${marker}-$((6*7))`);
  await xdoKeys(home, "Return");
  await waitFor(async () => (await screen(id)).includes(`${marker}-42`), `"${marker}-42" in the terminal`, 20000);
}

try {
  await waitFor(() => page.execute(() => window.__corvane_e2e?.getState().ready), "the page", 30000);
  const pty = await waitFor(
    () => page.execute(() => Object.values(window.__corvane_e2e.getState().panes).find((p) => p.ptyId !== undefined)?.ptyId),
    "the shell pane's process",
    30000,
  );
  await waitFor(async () => (await screen(await paneId())).includes("$"), "the prompt", 20000);

  await test("a failing terminals view leaves the window whole, with its error and Reload panel", async () => {
    // A working folder that is not text: the host never sends one, a view
    // must survive it all the same.
    const sent = await call(page, "e2e_emit", { event: "pane-meta", payload: { id: pty, kind: "cwd", value: { path: "/tmp" }, extra: "" } });
    assert(sent.ok, JSON.stringify(sent));
    await waitFor(async () => (await failed()).includes("Terminals"), "the terminals view's error");
    const shown = await page.execute(() => {
      const box = document.querySelector('.panel-error[data-panel="Terminals"]');
      const r = box.getBoundingClientRect();
      return {
        heading: box.querySelector("h3").textContent,
        button: box.querySelector("button").textContent,
        visible: r.width > 0 && r.height > 0,
        root: document.getElementById("root").childElementCount,
        sidebar: (document.querySelector("nav.sidebar")?.getBoundingClientRect().width ?? 0) > 0,
      };
    });
    assertEqual(shown.heading, "Terminals stopped working", "the heading");
    assertEqual(shown.button, "Reload panel", "the button");
    assert(shown.visible, "the error box is on screen");
    assert(shown.root > 0, "the page is not blank");
    assert(shown.sidebar, "the sidebar is still there");
    assertEqual(JSON.stringify(await failed()), '["Terminals"]', "views that stopped working");
  });

  await test("the other views still open and take real keys", async () => {
    await xdoKeys(home, "ctrl+shift+p");
    await waitFor(() => page.execute(() => window.__corvane_e2e.getState().ui.palette), "the palette");
    await waitFor(() => page.execute(() => document.activeElement?.closest?.(".palette") !== null && document.activeElement?.tagName === "INPUT"), "the palette's field focused");
    await xdoType(home, "toggle changes");
    await waitFor(
      () => page.execute(() => document.querySelector(".palette input")?.value === "toggle changes"),
      "the typed text in the palette's field",
    );
    await xdoKeys(home, "Return");
    await waitFor(() => page.execute(() => !!document.querySelector(".changes-panel")), "the Changes panel");
    await xdoKeys(home, "ctrl+shift+g");
    await waitFor(() => page.execute(() => !document.querySelector(".changes-panel")), "the Changes panel closed again");
    assertEqual(JSON.stringify(await failed()), '["Terminals"]', "views that stopped working");
  });

  await test("the program's log holds the error with its stack", async () => {
    const text = await waitFor(() => (log().includes("page error") ? log() : null), "a page error in the log");
    const line = text.split("\n").find((l) => l.includes("page error") && l.includes("Terminals"));
    assert(line, `no page error line for the terminals view: ${text}`);
    assert(text.includes("startsWith"), `the error's message: ${text}`);
    // The script's frames and the views it failed in.
    assert(/@|at /.test(text) && text.includes("in views"), `the stack: ${text}`);
  });

  await test("Reload panel brings the terminals back once the cause is gone, and they take keys", async () => {
    const win = await waitFor(() => windowOf(home), "the window");
    // While the cause is there, the view fails again and says so again.
    const before = log().split("\n").filter((l) => l.includes("page error")).length;
    xdoClickAt(win, await centreOf(page, '.panel-error[data-panel="Terminals"] button', "Reload panel on screen"));
    await waitFor(() => log().split("\n").filter((l) => l.includes("page error")).length > before, "the second failure in the log");
    assertEqual(JSON.stringify(await failed()), '["Terminals"]', "views that stopped working after a reload with the cause still there");
    await call(page, "e2e_emit", { event: "pane-meta", payload: { id: pty, kind: "cwd", value: home.home, extra: "" } });
    xdoClickAt(win, await centreOf(page, '.panel-error[data-panel="Terminals"] button', "Reload panel on screen"));
    await waitFor(async () => (await failed()).length === 0, "no view in error");
    await typeIntoTerminal("back");
  });
} finally {
  if (process.env.E2E_SHOW_LOG) console.log(log());
  await app.close();
  await removeHome(home);
}
finish();
