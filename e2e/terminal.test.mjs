// A real shell in a terminal pane of the real window: typing, output, resize,
// exit and restart, a failed start, copy and paste, find, themes, and the
// throughput and echo figures.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, finish, freshHome, interruptUntilPrompt, launch, programPids, test, waitFor, xdoType } from "./lib.mjs";

const home = freshHome();
const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
mkdirSync(data, { recursive: true });
// Past the first run, with a plain prompt so that screens are easy to read.
writeFileSync(join(data, "settings.json"), JSON.stringify({ settingsVersion: 3, onboarded: true, lastSeenVersion: "0.2.5", webgl: false }));
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");

// The window's marks of what it draws: the journey checks how much of the
// window a keystroke's echo repaints.
const drawTrace = join(home.home, "draw-trace.txt");
// The user's own library path, which the web view's processes start with
// more in front and the panes get back as it was.
const userLibraries = join(home.home, "own-libs");
const app = await launch({ home, env: { SHELL: "/bin/bash", CORVANE_KEYPATH_TRACE: drawTrace, LD_LIBRARY_PATH: userLibraries } });
const { page } = app;

const state = () =>
  page.execute(() => {
    const s = window.__corvane_e2e?.getState();
    if (!s || !window.__corvane_e2e_terminal) return null;
    const id = s.focusedPaneId;
    const t = window.__corvane_e2e_terminal;
    return { ready: s.ready, id, ptyId: id ? t.ptyId(id) : null, exited: id ? s.panes[id]?.exited ?? null : null };
  });

// The visible screen through the terminal manager's own reader.
const lines = (id) => page.execute((id) => window.__corvane_e2e_terminal.screen(id), id);

const waitScreen = (id, needle, what) =>
  waitFor(async () => {
    const l = await lines(id);
    return l && l.some((x) => x.includes(needle)) ? l : null;
  }, what);

// One key action per character: within one action the driver folds repeated
// keys and drops some blanks.
const type = async (text) => {
  for (const ch of text) await page.keys([ch]);
};

try {
  const first = await waitFor(async () => {
    const s = await state();
    return s && s.ready && s.ptyId ? s : null;
  }, "a running shell pane");
  const id = first.id;
  await test("typed command runs and its output is on screen", async () => {
    await type("echo e2e-$((6*7))\n");
    await waitScreen(id, "e2e-42", "the echoed text");
  });

  await test("the shell inherits none of the switches the window sets for its own start", async () => {
    await type("echo gl=${GDK_GL-unset}\n");
    await waitScreen(id, "gl=unset", "GDK_GL unset in the pane");
    await type("echo egl=${__EGL_VENDOR_LIBRARY_FILENAMES-unset}\n");
    await waitScreen(id, "egl=unset", "the EGL driver list unset in the pane");
    await type("echo heap=${JSC_forceRAMSize-unset}\n");
    await waitScreen(id, "heap=unset", "the script heap's size unset in the pane");
    await type("echo libs=${LD_LIBRARY_PATH-unset}\n");
    await waitScreen(id, `libs=${userLibraries}`, "the user's own library path in the pane");
  });

  // The window's processes: the program, its web process and its network
  // process. Each process's parent and name are read together: others in the
  // tree (the pane's programs, the sandbox's helpers) may end meanwhile.
  const windowProcesses = () => {
    const parents = new Map();
    const names = new Map();
    for (const e of readdirSync("/proc").filter((e) => /^\d+$/.test(e))) {
      try {
        const stat = readFileSync(`/proc/${e}/stat`, "latin1");
        const name = readFileSync(`/proc/${e}/comm`, "latin1").trim();
        parents.set(Number(e), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
        names.set(Number(e), name);
      } catch {}
    }
    const [host] = programPids(home.home);
    const inTree = (pid) => {
      for (let p = pid; p > 1; p = parents.get(p) ?? 0) if (p === host) return true;
      return false;
    };
    const pids = [...parents.keys()].filter((p) => inTree(p) && (p === host || /^WebKit(Web|Network)Pr/.test(names.get(p))));
    assert(pids.length >= 3, `the window, its web and network processes: ${pids.map((p) => names.get(p))}`);
    return pids.map((pid) => ({ pid, name: names.get(pid), maps: readFileSync(`/proc/${pid}/maps`, "latin1") }));
  };

  await test("no process of the window loads the speech synthesizer's voices", async () => {
    for (const { name, maps } of windowProcesses()) {
      const voices = maps.match(/\/libflite[^/\n]*$/gm);
      assert(!voices, `${name} maps ${[...new Set(voices)].join(" ")}`);
    }
    const speaks = await page.execute(() => typeof window.speechSynthesis);
    assert(speaks === "undefined", `the page's speech API: ${speaks}`);
  });

  await test("without a graphics card neither the window nor its web process loads a GL driver", async () => {
    // With a GPU the web view draws with its driver.
    let gpu = false;
    try {
      gpu = readdirSync("/dev/dri").some((n) => n.startsWith("renderD"));
    } catch {}
    if (gpu) return;
    for (const { name, maps } of windowProcesses()) {
      if (name.startsWith("WebKitNetworkPr")) continue;
      const drivers = maps.match(/\/(libLLVM[^/\n]*|[a-z0-9_]+_dri\.so|libEGL_mesa[^/\n]*|libGLX_mesa[^/\n]*)$/gm);
      assert(!drivers, `${name} maps ${[...new Set(drivers)].join(" ")}`);
    }
  });

  await test("resizing the window changes the shell's columns", async () => {
    const before = await page.execute((id) => window.__corvane_e2e_terminal.size(id), id);
    await page.setWindowSize(900, 700);
    const after = await waitFor(async () => {
      const s = await page.execute((id) => window.__corvane_e2e_terminal.size(id), id);
      return s && s.cols !== before.cols ? s : null;
    }, "a new terminal width");
    await type("tput cols\n");
    await waitScreen(id, String(after.cols), `tput cols = ${after.cols}`);
  });

  await test("find reports the matches of a word", async () => {
    const r = await page.executeAsync(
      (id, done) => window.__corvane_e2e_terminal.plugins.find_in_terminal(id, "e2e-42", "first").then(done),
      id,
    );
    assert(r.count >= 1, `matches: ${JSON.stringify(r)}`);
  });

  await test("a theme change recolours the terminal", async () => {
    await page.execute(() => window.__corvane_e2e.update_settings({ theme: "nord" }));
    await waitFor(
      () => page.execute((id) => window.__corvane_e2e_terminal.background(id) === "#2e3440", id),
      "the Nord background",
    );
    const bg = await page.execute(() => getComputedStyle(document.documentElement).getPropertyValue("--term-bg").trim());
    assert(bg === "#2e3440", `--term-bg is ${bg}`);
    // What is painted at the terminal's foot, where the last whole row ends
    // short of the pane's edge, is the theme's background too.
    const foot = await page.execute(() => {
      const b = document.querySelector(".term-host .xterm").getBoundingClientRect();
      for (let e = document.elementFromPoint(b.left + 20, b.bottom - 1); e; e = e.parentElement) {
        const c = getComputedStyle(e).backgroundColor;
        if (c !== "rgba(0, 0, 0, 0)" && c !== "transparent") return c;
      }
      return null;
    });
    assert(foot === "rgb(46, 52, 64)", `the terminal's foot is painted ${foot}`);
  });

  // Keys that reach bash before it has dealt with Ctrl+C go on the old line:
  // what follows an interrupt waits for the new prompt.
  const interrupt = () =>
    interruptUntilPrompt(
      async () => {
        await page.keys(["Control", "c"]);
        await page.keys(["Control"]);
      },
      async () => {
        const l = (await lines(id)).filter((x) => x !== "");
        return l.at(-1) === "$" && l.at(-2)?.endsWith("^C");
      },
    );

  await test("copy a selection and paste it back", async () => {
    // The selection is the prompt line with an unsent command on it. Keys
    // typed while clear still runs are echoed by the terminal driver ahead of
    // the new prompt: the command is typed once the prompt is back.
    const shown = async () => (await lines(id)).filter((l) => l.trim());
    await type("clear\n");
    await waitFor(async () => JSON.stringify(await shown()) === '["$"]', "the cleared screen's prompt");
    await type("echo paste-source");
    await waitFor(async () => JSON.stringify(await shown()) === '["$ echo paste-source"]', "the text to copy");
    await page.execute((id) => {
      const t = window.__corvane_e2e_terminal;
      t.select_all(id);
      t.plugins.copy_selection(id);
    }, id);
    await interrupt();
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.paste_into_pane(id), id);
    try {
      await waitScreen(id, "$ $ echo paste-source", "the pasted text at the prompt");
    } finally {
      await interrupt();
    }
  });

  await test("exit shows the exit line and Enter restarts", async () => {
    await type("exit 3\n");
    await waitScreen(id, "[process exited with code 3. Press Enter to restart.]", "the exit line");
    const s = await state();
    assert(s.exited === 3, `exited ${s.exited}`);
    await page.keys(["Enter"]);
    await waitFor(async () => {
      const s2 = await state();
      return s2 && s2.ptyId && s2.ptyId !== first.ptyId ? s2 : null;
    }, "a restarted shell");
  });

  await test("a keystroke's echo repaints its row of the terminal, not the window", async () => {
    const s = await waitFor(async () => {
      const st = await state();
      return st && st.ptyId ? st : null;
    }, "a running shell");
    // The copy's "Copied" in the pane's header goes first: its going away
    // repaints the whole work area, and is drawn before the cleared screen.
    await waitFor(() => page.execute(() => !document.querySelector(".pane-flash")), "the header without its passing notice");
    writeFileSync(drawTrace, "");
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.write_to_pane(id, "clear\n"), s.id);
    await waitFor(async () => (await lines(s.id)).filter((l) => l.trim()).length === 1, "a cleared screen");
    // The cleared screen reaches the window before the keys: its repaint is
    // not the echo's.
    await waitFor(() => readFileSync(drawTrace, "utf8").includes("drawn-area:"), "the cleared screen drawn");
    const cell = await page.execute((id) => window.__corvane_e2e_terminal.cell_rect(id), s.id);
    const paneBottom = cell.top + (await lines(s.id)).length * cell.height;
    for (const ch of "abc") {
      writeFileSync(drawTrace, "");
      await xdoType(home, ch);
      await waitScreen(s.id, `$ ${"abc".slice(0, "abc".indexOf(ch) + 1)}`, "the typed text");
      // The areas of the frame that shows the echo, "drawn-area:<w>x<h>+<x>+<y>"
      // each as [w, h, x, y]: the first frame drawn after the echo went to
      // the web process that touches the pane. What else changed elsewhere
      // in the window (the status bar, the tabs) is drawn apart, and later
      // frames are not the echo's: both are left aside.
      const touchesPane = ([w, h, x, y]) => x + w > cell.left && y + h > cell.top && y < paneBottom;
      const { areas, inPane } = await waitFor(() => {
        const trace = readFileSync(drawTrace, "utf8").split("\n");
        const sent = trace.findIndex((l) => l.startsWith("to-web-process"));
        if (sent < 0) return null;
        const frames = [];
        for (const l of trace.slice(sent + 1)) {
          if (l.startsWith("window-drawn")) frames.push([]);
          const m = /^drawn-area:(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/.exec(l);
          if (m && frames.length) frames.at(-1).push(m.slice(1, 5).map(Number));
        }
        const areas = frames.find((f) => f.some(touchesPane));
        return areas ? { areas, inPane: areas.filter(touchesPane) } : null;
      }, "the echo drawn");
      const tallest = Math.max(...inPane.map(([, h]) => h));
      assert(tallest <= cell.height * 3, `the echo's frame for ${ch} repainted ${JSON.stringify(areas)}, rows are ${cell.height.toFixed(1)} px (the pane's first cell at ${cell.left.toFixed(0)},${cell.top.toFixed(0)}, its last row ending at ${paneBottom.toFixed(0)})`);
    }
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.write_to_pane(id, "\x15"), s.id);
  });

  await test("throughput and echo figures", async () => {
    await page.execute(() => window.__corvane_e2e.update_settings({ theme: "corvane-ink" }));
    const s = await waitFor(async () => {
      const st = await state();
      return st && st.ptyId ? st : null;
    }, "a running pane");
    const big = join(home.home, "big.txt");
    const line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghi\n";
    const mib = 64;
    writeFileSync(big, line.repeat(Math.ceil((mib << 20) / line.length)));
    await type(`clear; cat ${big}; echo cat-done-$((40+2))`);
    const started = Date.now();
    await page.keys(["Enter"]);
    await waitFor(async () => {
      const l = await lines(s.id);
      return l && l.includes("cat-done-42");
    }, "the end of the cat", 120000, 20).catch(async (err) => {
      console.log(JSON.stringify(await lines(s.id)));
      throw err;
    });
    const hostMs = Date.now() - started;
    const plainMs = await page.executeAsync(
      (id, bytes, done) => window.__corvane_e2e_terminal.write_plain(id, bytes).then(done),
      s.id,
      mib << 20,
    );
    const echo = [];
    for (let i = 0; i < 20; i++) {
      echo.push(
        await page.executeAsync((id, done) => window.__corvane_e2e_terminal.echo_latency(id, "x").then(done), s.id),
      );
    }
    echo.sort((a, b) => a - b);
    const rate = (ms) => ((mib * 1.048576) / (ms / 1000)).toFixed(1);
    console.log(`figure: cat of ${mib} MiB through a pane: ${rate(hostMs)} MB/s; xterm.js alone: ${rate(plainMs)} MB/s; pane / alone ${(plainMs / hostMs).toFixed(2)}`);
    console.log(`figure: key to echo on screen: p50 ${echo[10].toFixed(1)} ms, max ${echo[19].toFixed(1)} ms`);
  });
  await test("a failed start is shown and Enter retries", async () => {
    const paneId = await page.execute(() =>
      window.__corvane_e2e_terminal.plugins.new_pane({ where: "tab", profileId: "no-such-shell" }),
    );
    await waitScreen(paneId, "Failed to start: ", "the failure line");
    await waitScreen(paneId, "Press Enter to retry.", "the retry hint");
    await page.keys(["Enter"]);
    await waitFor(async () => {
      const l = await lines(paneId);
      return l.filter((x) => x.includes("Failed to start: ")).length >= 1 && l.join("\n").split("Failed to start").length >= 2;
    }, "a second attempt");
  });

} finally {
  await app.close();
  await waitFor(() => programPids(home.home).length === 0, "the program to end").catch(() => undefined);
  home.remove();
}
finish();
