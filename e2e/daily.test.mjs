// The terminal window as used all day, with real X key and pointer events:
// terminals that fill their panes, the keyboard back in the right terminal,
// a clean restart, safe paste, the Linux keys, the git branch, the window's
// icon and its resizable edges.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, call, finish, freshHome, interruptUntilPrompt, launch, test, waitFor } from "./lib.mjs";

const home = freshHome();
const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
mkdirSync(data, { recursive: true });
writeFileSync(join(data, "settings.json"), JSON.stringify({ settingsVersion: 3, onboarded: true, lastSeenVersion: "0.2.5", webgl: false }));
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");
// The Home space is a repository on its own branch with one changed file.
const git = (...args) => execFileSync("git", args, { cwd: home.home, stdio: "pipe", env: { ...process.env, ...home.env } });
git("init", "-q", "-b", "e2e-branch");
writeFileSync(join(home.home, "notes.txt"), "changed\n");

const xdotool = (...args) => execFileSync("xdotool", args, { stdio: "pipe" }).toString().trim();

const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;

const snapshot = () =>
  page.execute(() => {
    const s = window.__corvane_e2e?.getState();
    const t = window.__corvane_e2e_terminal;
    if (!s || !t) return null;
    const space = s.spaces.find((sp) => sp.id === s.activeSpaceId);
    const tab = s.tabs.find((x) => x.id === space?.activeTabId);
    const active = document.activeElement;
    return {
      ready: s.ready,
      focused: s.focusedPaneId,
      ptyId: s.focusedPaneId ? t.ptyId(s.focusedPaneId) : null,
      tabs: s.tabs.length,
      activeTab: tab ? s.tabs.indexOf(tab) : -1,
      palette: s.ui.palette,
      usage: s.ui.usage,
      // The pane whose terminal input has the keyboard.
      typing: active?.classList.contains("xterm-helper-textarea") ? active.closest("[data-pane-id]")?.dataset.paneId : null,
      // Panes drawn as focused by their terminal.
      drawnFocused: [...document.querySelectorAll(".pane-frame .xterm.focus")].map((e) => e.closest("[data-pane-id]")?.dataset.paneId),
    };
  });

const lines = (id) => page.execute((id) => window.__corvane_e2e_terminal.screen(id), id);
const waitLine = (id, test, what) =>
  waitFor(async () => {
    const l = await lines(id);
    return l && l.some(test) ? l : null;
  }, what);
const send = (id, text) => page.execute((id, text) => window.__corvane_e2e_terminal.plugins.type_into_pane(id, text), id, text);
const type = async (text) => {
  for (const ch of text) await page.keys([ch]);
};

// Every shown terminal against its pane body, and what its shell reports.
const fits = () =>
  page.execute(() => {
    const t = window.__corvane_e2e_terminal;
    return [...document.querySelectorAll(".pane-frame")].map((frame) => {
      const id = frame.dataset.paneId;
      const body = frame.querySelector(".pane-body").getBoundingClientRect();
      const screen = frame.querySelector(".xterm-screen").getBoundingClientRect();
      const size = t.size(id);
      return { id, body: body.height, drawn: screen.height, row: screen.height / size.rows, width: body.width, ...size };
    });
  });

async function check_fit(what) {
  const panes = await waitFor(async () => {
    const all = await fits();
    return all.every((p) => p.body - p.drawn >= 0 && p.body - p.drawn < p.row + 6) ? all : null;
  }, `${what}: terminals as tall as their panes`);
  for (const p of panes) {
    await waitFor(
      async () => {
        const { rows, cols } = (await fits()).find((x) => x.id === p.id);
        await send(p.id, "clear; stty size\r");
        const l = await lines(p.id);
        return l && l.includes(`${rows} ${cols}`);
      },
      `${what}: stty size in pane ${p.id} equal to the terminal's size`,
      20000,
      700,
    );
  }
  return panes;
}

try {
  const first = await waitFor(async () => {
    const s = await snapshot();
    return s && s.ready && s.ptyId ? s : null;
  }, "a running shell pane");
  const win = await waitFor(() => xdotool("search", "--onlyvisible", "--name", "^Corvane$").split("\n")[0], "the window");
  xdotool("windowfocus", "--sync", win);

  await test("the terminal fills its pane at start, after two splits down and after a window resize", async () => {
    const [one] = await check_fit("at start");
    // 24 rows was the old fixed height; the default window holds far more.
    assert(one.rows > 30, `rows at start: ${one.rows}`);
    await page.keys(["Control", "Shift", "e"]);
    await waitFor(async () => (await fits()).length === 2, "a split down");
    await page.keys(["Control", "Shift", "e"]);
    await waitFor(async () => (await fits()).length === 3, "a second split down");
    await check_fit("after the splits");
    await page.setWindowSize(1000, 720);
    const after = await check_fit("after the window resize");
    assert(after.every((p) => p.width < 1000), JSON.stringify(after));
  });

  await test("only the focused pane's terminal has the keyboard and is drawn focused", async () => {
    let last;
    const s = await waitFor(async () => {
      const x = (last = await snapshot());
      return x && x.typing === x.focused && x.drawnFocused.length === 1 ? x : null;
    }, "one focused terminal").catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(last)}`);
    });
    assertEqual(s.drawnFocused, [s.focused], "drawn focused");
  });

  await test("Escape from the palette gives the keyboard back to the focused pane", async () => {
    const before = await snapshot();
    await page.keys(["Control", "Shift", "p"]);
    await waitFor(async () => (await snapshot()).palette, "the palette");
    await page.keys(["Escape"]);
    await waitFor(async () => {
      const s = await snapshot();
      return !s.palette && s.typing === before.focused;
    }, "the focused terminal to take the keyboard back");
    await type("echo pal$((1+1))ette\n");
    await waitLine(before.focused, (l) => l === "pal2ette", "the command run in the focused pane");
  });

  await test("a click on the status bar leaves the keyboard in the terminal", async () => {
    const before = await snapshot();
    const bar = await page.$(".statusbar");
    await bar.click({ x: 0, y: 0 });
    await waitFor(async () => (await snapshot()).typing === before.focused, "the terminal to keep the keyboard");
  });

  await test("the branch and the changed files of the space show in the status bar", async () => {
    const bar = await page.$(".statusbar");
    await waitFor(async () => /e2e-branch · \d+ changed/.test(await bar.getText()), "the branch in the status bar", 20000, 200);
  });

  await test("Ctrl+Shift+Tab from a real keyboard goes to the previous tab", async () => {
    await page.keys(["Control", "Shift", "t"]);
    await waitFor(async () => {
      const s = await snapshot();
      return s.tabs === 2 && s.activeTab === 1 && s.ptyId ? s : null;
    }, "a second tab");
    xdotool("key", "--clearmodifiers", "ctrl+shift+Tab");
    await waitFor(async () => (await snapshot()).activeTab === 0, "the first tab again");
    await waitFor(async () => {
      const s = await snapshot();
      return s.typing === s.focused && s.drawnFocused.length === 1;
    }, "the first tab's focused terminal to have the keyboard");
  });

  await test("Ctrl+Shift+U from a real keyboard reaches the window, not the input method", async () => {
    await page.execute(() => {
      window.__seen_keys = [];
      window.addEventListener("keydown", (e) => window.__seen_keys.push(`${e.ctrlKey ? "Ctrl+" : ""}${e.shiftKey ? "Shift+" : ""}${e.code}`), true);
    });
    const s = await snapshot();
    xdotool("key", "--clearmodifiers", "ctrl+shift+u");
    await waitFor(() => page.execute(() => window.__seen_keys.includes("Ctrl+Shift+KeyU")), "the key in the page");
    // It opens the usage view; Escape gives the keyboard back to the terminal.
    await waitFor(async () => (await snapshot()).usage, "the usage view");
    xdotool("key", "Escape");
    await waitFor(async () => !(await snapshot()).usage, "the usage view to close");
    // With the input method's Unicode entry started, these letters would be
    // taken as hex digits instead of reaching the shell.
    xdotool("type", "--delay", "20", "echo uni$((2+3))code");
    xdotool("key", "Return");
    await waitLine(s.focused, (l) => l === "uni5code", "the command typed after the key");
  });

  await test("Ctrl++ from a real keyboard and the keypad's + and - change the font size", async () => {
    const size = () => page.execute(() => window.__corvane_e2e.getState().settings.fontSize);
    const start = await size();
    xdotool("key", "--clearmodifiers", "ctrl+plus");
    await waitFor(async () => (await size()) === start + 1, "a larger font from Ctrl++");
    xdotool("key", "--clearmodifiers", "ctrl+KP_Add");
    await waitFor(async () => (await size()) === start + 2, "a larger font from the keypad");
    xdotool("key", "--clearmodifiers", "ctrl+KP_Subtract");
    xdotool("key", "--clearmodifiers", "ctrl+KP_Subtract");
    await waitFor(async () => (await size()) === start, "the font back from the keypad");
    await check_fit("after the font size changes");
  });

  await test("pasted text holding the end of a bracketed paste runs nothing", async () => {
    const s = await snapshot();
    await send(s.focused, "clear\r");
    // At the prompt the shell has bracketed paste on.
    await waitFor(async () => {
      const l = (await lines(s.focused)).filter((x) => x !== "");
      return l.length === 1 && l[0] === "$";
    }, "a clear screen with a prompt");
    const written = await call(page, "clipboard_write", { text: "echo one\x1b[201~; echo pw$((1+1))ned\n" });
    assert(written.ok, JSON.stringify(written));
    await page.keys(["Control", "Shift", "v"]);
    await waitLine(s.focused, (l) => l.includes("pw$((1+1))ned"), "the pasted text at the prompt");
    // Enter would run it; clear the line instead and show something else ran.
    // Keys that reach bash before it has dealt with Ctrl+C go on the old
    // line, and their Enter runs it: the next command waits for the new prompt.
    await interruptUntilPrompt(
      () => send(s.focused, "\x03"),
      async () => {
        const l = (await lines(s.focused)).filter((x) => x !== "");
        return l.at(-1) === "$" && l.at(-2)?.endsWith("^C");
      },
    );
    await send(s.focused, "echo af$((1+1))ter\r");
    const l = await waitLine(s.focused, (x) => x === "af2ter", "the next command");
    assert(!l.includes("pw2ned") && !l.includes("one"), `ran the pasted command: ${JSON.stringify(l)}`);
  });

  await test("a restart after a flood shows only the new shell", async () => {
    const s = await snapshot();
    await send(s.focused, "yes\r");
    await waitLine(s.focused, (l) => l === "y", "the flood");
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.restart_pane(id), s.focused);
    await waitFor(async () => {
      const x = await snapshot();
      return x.ptyId && x.ptyId !== s.ptyId;
    }, "a new shell");
    await send(s.focused, "echo fre$((1+1))sh\r");
    const l = await waitLine(s.focused, (x) => x === "fre2sh", "the new shell's answer");
    const stray = l.filter((x) => x === "y");
    assertEqual(stray.length, 0, `lines of the old flood on screen: ${JSON.stringify(l)}`);
  });

  await test("the window carries its icon for the window manager", async () => {
    const icon = execFileSync("xprop", ["-id", win, "_NET_WM_ICON"], { stdio: "pipe", maxBuffer: 64 << 20 }).toString();
    assert(/_NET_WM_ICON\(CARDINAL\) =\s+Icon \((\d+) x \1\)/.test(icon), icon.slice(0, 200));
  });

  await test("the title bar holds together in the smallest window", async () => {
    await page.setWindowSize(640, 400);
    const boxes = await waitFor(
      () =>
        page.execute(() => {
          if (window.innerWidth > 660) return null;
          // What is left of a control once its clipping containers cut it.
          const box = (el) => {
            const r = el.getBoundingClientRect();
            let left = r.left, right = r.right;
            for (let p = el.parentElement; p; p = p.parentElement) {
              if (getComputedStyle(p).overflowX === "visible") continue;
              const c = p.getBoundingClientRect();
              left = Math.max(left, c.left);
              right = Math.min(right, c.right);
            }
            return { left, right, top: r.top, bottom: r.bottom };
          };
          const bar = document.querySelector(".titlebar");
          const controls = [...bar.querySelectorAll("button")]
            .map((b) => ({ name: b.getAttribute("aria-label") ?? b.textContent, ...box(b) }))
            .filter((b) => b.right - b.left > 0.5);
          return { width: window.innerWidth, controls };
        }),
      "the small window",
    );
    const c = boxes.controls;
    for (let i = 0; i < c.length; i++) {
      assert(c[i].right <= boxes.width + 0.5, `${c[i].name} beyond the window: ${JSON.stringify(c[i])}`);
      for (let j = i + 1; j < c.length; j++) {
        const overlap = c[i].left < c[j].right - 0.5 && c[j].left < c[i].right - 0.5;
        assert(!overlap, `${c[i].name} covers ${c[j].name}: ${JSON.stringify([c[i], c[j]])}`);
      }
    }
    await page.setWindowSize(1000, 720);
  });

  await test("dragging the window's right edge resizes it", async () => {
    const geometry = () => {
      const out = xdotool("getwindowgeometry", "--shell", win);
      return Object.fromEntries(out.split("\n").map((l) => l.split("=")).map(([k, v]) => [k, Number(v)]));
    };
    // The size the test above set, once the page has taken it too.
    const g = await waitFor(async () => {
      const now = geometry();
      const inner = await page.execute(() => window.innerWidth);
      return now.WIDTH === inner ? now : null;
    }, "the window at its size");
    const y = g.Y + Math.floor(g.HEIGHT / 2);
    xdotool("mousemove", "--sync", String(g.X + g.WIDTH - 2), String(y));
    xdotool("mousedown", "1");
    // As a hand keeps moving until the edge follows: a loaded program may
    // take the press after the first moves went by.
    let step = 0;
    try {
      await waitFor(() => {
        step += 1;
        xdotool("mousemove", "--sync", String(g.X + g.WIDTH + 100 + (step % 2)), String(y));
        return geometry().WIDTH > g.WIDTH + 60;
      }, "a wider window", 30000, 100);
    } finally {
      xdotool("mouseup", "1");
    }
    await check_fit("after the edge drag");
  });
} finally {
  await app.close();
  home.remove();
}
finish();
