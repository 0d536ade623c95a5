// The window on a desktop with a window manager (openbox), driven with real X
// input: its place kept across runs, a double click on the title bar, the
// launcher and dialogs in a window shorter than they are, diagnostics while
// the host is slow to answer, What's new after an update, and a program that
// pushes and pops the terminal's title.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, call, finish, freshHome, launch, machinePath, programPids, removeHome, scratchDir, test, waitFor, windowOf } from "./lib.mjs";

const xdotool = (...args) => execFileSync("xdotool", args, { stdio: "pipe" }).toString().trim();

// The window manager of this display, started here and ended at the end.
function startWindowManager() {
  const wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
  // Missing, it fails the wait below (scripts/setup.sh installs it).
  wm.on("error", (err) => console.log(`openbox: ${err.message}`));
  return wm;
}
const managed = () => {
  try {
    return /window id/.test(execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { stdio: "pipe" }).toString());
  } catch {
    return false;
  }
};

const wm = startWindowManager();
await waitFor(managed, "openbox to manage the display", 20000, 100);

const work = scratchDir("corvane-e2e-desktop-");
const bin = join(work, "bin");
mkdirSync(bin);

// Where the saved window state lives, and what it holds.
const stateFile = (home) => join(home.env.XDG_CONFIG_HOME, "dev.corvane.Corvane", ".window-state.json");
const savedState = (home) => {
  try {
    return JSON.parse(readFileSync(stateFile(home), "utf8")).main ?? null;
  } catch {
    return null;
  }
};

function settings(home, extra = {}) {
  const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, "settings.json"), JSON.stringify({ settingsVersion: 3, onboarded: true, lastSeenVersion: "0.2.5", webgl: false, ...extra }));
}

const state = (page) => page.execute(() => window.__corvane_e2e?.getState() ?? null);
const ready = (page) => waitFor(async () => (await state(page))?.ready && (await page.$$(".pane-frame")).length >= 1, "the first shell tab", 60000);
const place = async (page) => (await call(page, "plugin:window|outer_position")).value;
const maximized = async (page) => (await call(page, "plugin:window|is_maximized")).value;
const size = async (page) => (await call(page, "plugin:window|inner_size")).value;

// The middle of an element, in the window's own pixels.
const middle = (page, sel) =>
  page.execute((sel) => {
    const el = document.querySelector(sel);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, sel);

// Real pointer input at a point of the window.
async function pointAt(home, page, sel) {
  const win = await waitFor(() => windowOf(home), "the program's window");
  const at = await waitFor(() => middle(page, sel), sel);
  xdotool("mousemove", "--window", win, String(at.x), String(at.y));
  return win;
}
async function clickOn(home, page, sel, repeat = 1) {
  await pointAt(home, page, sel);
  xdotool("click", "--repeat", String(repeat), "--delay", "90", "1");
}
function keys(home, ...names) {
  const win = windowOf(home);
  xdotool("windowactivate", "--sync", win);
  xdotool("key", "--clearmodifiers", "--delay", "30", ...names);
}

async function ended(home) {
  await waitFor(() => programPids(home.home).length === 0, "the program to end", 30000, 100);
}

// The title bar's blank fill, where a press moves the window.
const titleFill = ".tab-region > .fill";

await test("the window's place is saved as it is dragged and is where it opens next time", async () => {
  const home = freshHome();
  settings(home);
  let run = await launch({ home });
  try {
    await ready(run.page);
    await waitFor(async () => (await place(run.page)) !== undefined, "the window's place");
    const from = await place(run.page);
    // Dragged by its title bar to 60,140, in steps as a hand moves.
    await pointAt(home, run.page, titleFill);
    xdotool("mousedown", "1");
    // A hand rests a moment on the bar before it moves.
    await new Promise((r) => setTimeout(r, 300));
    const steps = 10;
    const dx = 60 - from.x, dy = 140 - from.y;
    let moved = { x: 0, y: 0 };
    const by = (x, y) => xdotool("mousemove_relative", "--", String(x), String(y));
    for (let i = 1; i <= steps; i++) {
      const to = { x: Math.round((dx * i) / steps), y: Math.round((dy * i) / steps) };
      by(to.x - moved.x, to.y - moved.y);
      moved = to;
      await new Promise((r) => setTimeout(r, 150));
    }
    // The window trails the pointer by the few pixels travelled before the
    // move began: the hand goes on until the window sits where it wants it.
    await waitFor(async () => {
      const p = await place(run.page);
      if (p.x === 60 && p.y === 140) return true;
      by(60 - p.x, 140 - p.y);
      return false;
    }, "the window to reach 60,140 under the pointer", 10000, 250).catch(() => undefined);
    xdotool("mouseup", "1");
    await waitFor(async () => {
      const p = await place(run.page);
      return p.x === 60 && p.y === 140;
    }, "the window at 60,140", 10000).catch(async (e) => {
      throw new Error(`${e.message}; it is at ${JSON.stringify(await place(run.page))} (from ${JSON.stringify(from)})`);
    });
    // Saved while the program still runs: a crash keeps it too.
    await waitFor(() => savedState(home)?.x === 60 && savedState(home)?.y === 140, "the place in the state file", 10000).catch((e) => {
      throw new Error(`${e.message}; it holds ${JSON.stringify(savedState(home))}`);
    });
    await clickOn(home, run.page, ".caption.close");
    await ended(home);
    assertEqual(savedState(home), { x: 60, y: 140, width: 1320, height: 840, maximized: false, fullscreen: false }, "saved at close");
    await run.close();

    run = await launch({ home });
    await ready(run.page);
    await waitFor(async () => (await call(run.page, "plugin:window|is_visible")).value === true, "the window to show");
    await waitFor(async () => {
      const p = await place(run.page);
      return p.x === 60 && p.y === 140;
    }, "the window back at 60,140", 10000).catch(async (e) => {
      throw new Error(`${e.message}; it is at ${JSON.stringify(await place(run.page))}`);
    });
  } finally {
    await run.close();
    await ended(home).catch(() => undefined);
    await removeHome(home);
  }
});

await test("a place on a screen that is gone is not used: the window opens centred", async () => {
  const home = freshHome();
  settings(home);
  mkdirSync(join(home.env.XDG_CONFIG_HOME, "dev.corvane.Corvane"), { recursive: true });
  writeFileSync(stateFile(home), JSON.stringify({ main: { x: 3200, y: 140, width: 1000, height: 700, maximized: false, fullscreen: false } }));
  const run = await launch({ home });
  try {
    await ready(run.page);
    await waitFor(async () => (await call(run.page, "plugin:window|is_visible")).value === true, "the window to show");
    const p = await place(run.page);
    const s = await size(run.page);
    assertEqual(s, { width: 1000, height: 700 }, "the saved size");
    // Centred on the 1600 x 1000 screen (the window manager may add a border).
    assert(Math.abs(p.x - 300) <= 4 && Math.abs(p.y - 150) <= 4, `placed at ${JSON.stringify(p)}`);
  } finally {
    await run.close();
    await ended(home).catch(() => undefined);
    await removeHome(home);
  }
});

await test("a double click on the title bar maximises the window, another restores it", async () => {
  const home = freshHome();
  settings(home);
  const run = await launch({ home });
  try {
    await ready(run.page);
    await waitFor(async () => (await call(run.page, "plugin:window|is_visible")).value === true, "the window to show");
    const before = await size(run.page);
    await clickOn(home, run.page, titleFill, 2);
    await waitFor(() => maximized(run.page), "the window maximised", 10000);
    await waitFor(async () => (await size(run.page)).width === 1600, "the window as wide as the screen", 10000);
    await waitFor(async () => (await run.page.$$('.caption[aria-label="Restore"]')).length === 1, "the Restore caption", 5000);
    // The wordmark is a handle too.
    await clickOn(home, run.page, ".brand .wordmark", 2);
    await waitFor(async () => !(await maximized(run.page)), "the window restored", 10000);
    await waitFor(async () => (await size(run.page)).width === before.width, "its size back", 10000);
    // A single click on the title bar only clicks: nothing moves.
    const at = await place(run.page);
    await run.page.execute((sel) => {
      window.__e2e_clicks = 0;
      document.querySelector(sel).addEventListener("click", () => window.__e2e_clicks++);
    }, titleFill);
    await clickOn(home, run.page, titleFill);
    // The click reached the page: the window has had the press and the
    // release, and any move they would start.
    await waitFor(() => run.page.execute(() => window.__e2e_clicks === 1), "the click in the page", 10000);
    assertEqual(await place(run.page), at, "after a single click");
    assert(!(await maximized(run.page)), "a single click does not maximise");
  } finally {
    await run.close();
    await ended(home).catch(() => undefined);
    await removeHome(home);
  }
});

// One program for the views: a slow git (the host's diagnostics wait for it),
// a stand-in for mc, a title set by the shell's start-up file, and a window
// shorter than the launcher with every agent.
const gitReal = execFileSync("sh", ["-c", "command -v git"], { env: { PATH: machinePath } }).toString().trim();
writeFileSync(join(bin, "git"), `#!/bin/sh\nsleep 2\nexec ${gitReal} "$@"\n`);
// mc sets its own title and puts the one before back when it quits (q).
writeFileSync(
  join(bin, "fake-mc"),
  `#!/bin/sh\nprintf '\\033[22;0t\\033]0;mc [user@host]:%s\\007' "$PWD"\nold=$(stty -g)\nstty -icanon -echo\ndd bs=1 count=1 >/dev/null 2>&1\nstty "$old"\nprintf '\\033[23;0t'\n`,
);
// One agent installed: the launcher lists it and "<n> more you can install".
writeFileSync(join(bin, "claude"), "#!/bin/sh\nexec cat\n");
for (const name of ["git", "fake-mc", "claude"]) chmodSync(join(bin, name), 0o755);

const home = freshHome();
writeFileSync(join(home.home, ".profile"), `PATH=${bin}:${machinePath}\n`);
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\nprintf '\\033]0;build logs\\007'\n");
// Updated from 0.2.2: What's new opens with three versions' notes.
settings(home, { lastSeenVersion: "0.2.2" });
mkdirSync(join(home.env.XDG_CONFIG_HOME, "dev.corvane.Corvane"), { recursive: true });
writeFileSync(stateFile(home), JSON.stringify({ main: { x: 100, y: 100, width: 1100, height: 560, maximized: false, fullscreen: false } }));
const app = await launch({ home, env: { SHELL: "/bin/bash", PATH: `${bin}:${machinePath}` } });
const { page } = app;
try {
  await ready(page);

  await test("What's new opens at its top with the newest version's notes in view; Got it closes it", async () => {
    const dialog = "[role=dialog][aria-label=\"What's new\"]";
    try {
      await waitFor(async () => (await page.$$(dialog)).length === 1, "What's new", 15000);
      // Looked at once settled: the dialog has taken the keyboard, and a
      // frame has been drawn since (a focus that scrolled would show).
      await waitFor(() => page.execute((sel) => !!document.querySelector(sel)?.contains(document.activeElement), dialog), "What's new to take the keyboard", 15000);
      await page.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
      const seen = await page.execute((sel) => {
        const d = document.querySelector(sel);
        const first = d.querySelector("h3");
        const button = [...d.querySelectorAll("button")].find((b) => b.textContent === "Got it");
        // The box that scrolls the notes, whichever it is.
        let box = first.parentElement;
        while (box !== d && !(box.scrollHeight > box.clientHeight && getComputedStyle(box).overflowY !== "visible")) box = box.parentElement;
        const n = box.getBoundingClientRect(), h = first.getBoundingClientRect(), b = button.getBoundingClientRect();
        return {
          first: first.textContent,
          scrolled: box.scrollTop,
          overflows: box.scrollHeight > box.clientHeight,
          headingShown: h.top >= n.top && h.bottom <= n.bottom,
          buttonShown: b.top >= n.top && b.bottom <= window.innerHeight,
          dialogInWindow: d.getBoundingClientRect().bottom <= window.innerHeight,
        };
      }, dialog);
      assertEqual(
        seen,
        { first: "0.2.5 · December 2026", scrolled: 0, overflows: true, headingShown: true, buttonShown: true, dialogInWindow: true },
        "What's new",
      );
      // The wheel scrolls the notes under the pointer.
      await pointAt(home, page, `${dialog} h3`);
      xdotool("click", "--repeat", "3", "--delay", "30", "5");
      await waitFor(() => page.execute((sel) => [...document.querySelectorAll(`${sel}, ${sel} *`)].some((e) => e.scrollTop > 0), dialog), "the notes to scroll", 5000);
      await clickOn(home, page, `${dialog} .dialog-buttons .primary`);
      await waitFor(async () => (await page.$$(dialog)).length === 0, "What's new to close", 5000);
    } finally {
      await page.execute(() => window.__corvane_e2e.set_ui({ whatsNew: false }));
    }
  });

  await test("the launcher with every agent fits the short window; its list scrolls and its footer stays in view", async () => {
    // From the sidebar's button: it opens under the button, lower than the title bar's.
    await clickOn(home, page, ".sb-actions .sb-action.primary");
    await waitFor(async () => (await page.$$(".launcher")).length === 1, "the launcher", 5000);
    await clickOn(home, page, '.launcher-item[data-key="more"]');
    await waitFor(async () => (await page.$$(".launcher-item[data-key^='agent:']")).length >= 19, "every agent in the list", 5000);
    const fit = await page.execute(() => {
      const l = document.querySelector(".launcher").getBoundingClientRect();
      const list = document.querySelector(".launcher-list");
      const foot = document.querySelector(".launcher-worktree").getBoundingClientRect();
      const hit = document.elementFromPoint(foot.left + foot.width / 2, foot.top + foot.height / 2);
      const bar = document.querySelector(".statusbar, .status-bar")?.getBoundingClientRect();
      return {
        inWindow: l.bottom <= (bar ? bar.top : window.innerHeight),
        scrolls: list.scrollHeight > list.clientHeight,
        footerReachable: hit?.closest(".launcher-worktree") !== null,
      };
    });
    assertEqual(fit, { inWindow: true, scrolls: true, footerReachable: true }, "the launcher in a 560 px window");
    // The wheel scrolls the list under the pointer.
    await pointAt(home, page, ".launcher-list");
    xdotool("click", "--repeat", "5", "--delay", "30", "5");
    await waitFor(() => page.execute(() => document.querySelector(".launcher-list").scrollTop > 0), "the list to scroll", 5000);
    // The local model chip is shown whole.
    await clickOn(home, page, '.launcher-runon [role="radio"]:nth-child(3)');
    const chip = await waitFor(
      () =>
        page.execute(() => {
          const c = document.querySelector(".launcher-runon .model-chip");
          return c ? { text: c.textContent, cut: c.scrollWidth > c.clientWidth } : null;
        }),
      "the local model chip",
      5000,
    );
    assert(/^(Choose model|Ollama isn't running)$/.test(chip.text) && !chip.cut, `chip: ${JSON.stringify(chip)}`);
    keys(home, "Escape");
    await waitFor(async () => (await page.$$(".launcher")).length === 0, "the launcher to close", 5000);
  });

  await test("diagnostics shows the pending checks at once and, after R, the pending list, never old or empty results", async () => {
    const dialog = "[role=dialog][aria-label=Diagnostics]";
    // Every screen the view's terminal shows, from its first frame.
    await page.execute((sel) => {
      window.__frames = [];
      const watch = (rows) => {
        const take = () => {
          const t = rows.innerText;
          if (t.trim() && window.__frames[window.__frames.length - 1]?.text !== t) window.__frames.push({ text: t, mark: window.__mark ?? "open" });
        };
        take();
        new MutationObserver(take).observe(rows, { childList: true, subtree: true, characterData: true });
      };
      new MutationObserver((_, obs) => {
        const rows = document.querySelector(`${sel} .xterm-rows`);
        if (rows) {
          obs.disconnect();
          watch(rows);
        }
      }).observe(document.body, { childList: true, subtree: true });
    }, dialog);
    keys(home, "ctrl+shift+p");
    await waitFor(async () => (await state(page)).ui.palette, "the palette", 5000);
    execFileSync("xdotool", ["type", "--delay", "20", "Run diagnostics"]);
    keys(home, "Return");
    await waitFor(async () => (await page.$$(dialog)).length === 1, "the diagnostics view", 5000);
    const finished = (t) => /\d+ passed/.test(t);
    const frames = () => page.execute(() => window.__frames);
    await waitFor(async () => (await frames()).some((f) => finished(f.text)), "the checks to finish", 30000);
    const first = await frames();
    // From its first frame the view lists the checks, pending; the summary
    // counts them only once they have all run.
    assert(/Running \d+\/11 checks/.test(first[0].text) && /Settings folder/.test(first[0].text), `first frame:\n${first[0].text}`);
    const results = first.findIndex((f) => finished(f.text));
    assert(first.slice(0, results).every((f) => /Running/.test(f.text)), first.map((f) => f.text).join("\n----\n"));
    if (process.env.E2E_DEBUG) console.log(first.map((f) => f.text).join("\n----\n"));
    // R: the list starts again from pending; the results of the last run are
    // never drawn again before it.
    await page.execute(() => (window.__mark = "r"));
    keys(home, "r");
    await waitFor(async () => (await frames()).some((f) => f.mark === "r" && finished(f.text)), "the second run to finish", 30000);
    const after = (await frames()).filter((f) => f.mark === "r");
    if (process.env.E2E_DEBUG) console.log("AFTER R\n" + after.map((f) => f.text).join("\n----\n"));
    const end = after.findIndex((f) => finished(f.text));
    assert(end > 0, `a pending list came before the results:\n${after.map((f) => f.text).join("\n----\n")}`);
    assert(after.slice(0, end).every((f) => /Running \d+\/11 checks/.test(f.text)), after.map((f) => f.text).join("\n----\n"));
    // While git is slow to answer, the checks after it show no results.
    assert(after.some((f) => /Running [0-3]\/11/.test(f.text)), after.map((f) => f.text).join("\n----\n"));
    keys(home, "Escape");
    await waitFor(async () => (await page.$$(dialog)).length === 0, "the view to close", 5000);
  });

  await test("a program that pushes the title and pops it on exit leaves the pane its title from before", async () => {
    const task = () => page.execute(() => document.querySelector(".pane-frame.focused .pane-task")?.textContent ?? null);
    await waitFor(async () => (await task()) === "build logs", "the title the shell's start-up set", 15000).catch(async (e) => {
      throw new Error(`${e.message}; shown: ${await task()}`);
    });
    await waitFor(() => page.execute(() => document.activeElement?.classList.contains("xterm-helper-textarea")), "the keyboard in the terminal", 5000);
    execFileSync("xdotool", ["type", "--delay", "20", "fake-mc"]);
    keys(home, "Return");
    await waitFor(async () => /^mc \[user@host\]:/.test((await task()) ?? ""), "mc's title", 15000).catch(async (e) => {
      throw new Error(`${e.message}; shown: ${await task()}`);
    });
    keys(home, "q");
    await waitFor(async () => (await task()) === "build logs", "the title from before mc", 15000).catch(async (e) => {
      throw new Error(`${e.message}; shown: ${await task()}`);
    });
  });
} finally {
  await app.close();
  await removeHome(home);
  if (wm.exitCode === null) wm.kill("SIGTERM");
}

finish();
