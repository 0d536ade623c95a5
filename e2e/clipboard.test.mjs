// Clipboard history in the real window: a copy in a pane and a copy by
// another X client (xclip) both reach the history, a token never does, and
// Ctrl+Shift+H then Enter pastes the chosen item into the focused pane. Then
// copying and pasting with the real mouse: a copied selection stays cleared,
// a middle click pastes the primary selection.
import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, finish, freshHome, launch, programPids, removeHome, seedSettings, test, waitFor, windowOf, xdoKeys, xdoType } from "./lib.mjs";

const home = freshHome();
seedSettings(home);
const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;

// Another program takes the X clipboard; xclip serves it until the next owner.
// Answers once it owns the clipboard, so that copies in a row keep their order.
const owners = [];
async function xclip(text) {
  const p = spawn("xclip", ["-selection", "clipboard", "-quiet"], { stdio: ["pipe", "ignore", "ignore"] });
  p.stdin.end(text);
  owners.push(p);
  const serving = () => {
    try {
      return execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 2000 }) === text;
    } catch {
      return false;
    }
  };
  await waitFor(serving, "xclip to own the clipboard");
}

const xdotool = (...args) => execFileSync("xdotool", args, { stdio: "pipe" });
const clips = () => page.execute(() => window.__corvane_e2e.getState().clips.map((c) => ({ text: c.text, source: c.source })));
const screen = (id) => page.execute((id) => window.__corvane_e2e_terminal.screen(id), id);
// Where the terminal shows a line of this text: its left edge, its middle and its height.
// Where a line is drawn, once it is: the buffer holds it a frame before the
// rows show it.
const lineAt = (text) =>
  waitFor(
    () =>
      page.execute((text) => {
        const row = [...(document.querySelector(".xterm-rows")?.children ?? [])].find((r) => r.textContent.trim() === text);
        if (!row) return null;
        const line = row.getBoundingClientRect();
        return { x: Math.round(line.left), y: Math.round(line.top + line.height / 2), h: line.height };
      }, text),
    `the line "${text}" drawn`,
  );

try {
  const pane = await waitFor(
    () =>
      page.execute(() => {
        const s = window.__corvane_e2e?.getState();
        const id = s?.focusedPaneId;
        return s?.ready && id && window.__corvane_e2e_terminal?.ptyId(id) ? id : null;
      }),
    "a running shell",
  );

  await test("a copy in a pane and a copy by another program both appear", async () => {
    await xdoType(home, "echo pane-copy-$((6*7))\n");
    await waitFor(async () => (await screen(pane)).some((l) => l === "pane-copy-42"), "the echo");
    await page.execute((id) => {
      const t = window.__corvane_e2e_terminal;
      t.select_all(id);
      t.plugins.copy_selection(id);
    }, pane);
    await waitFor(async () => (await clips()).some((c) => c.source === "corvane" && c.text.includes("pane-copy-42")), "the pane's copy");

    await xclip("from-xclip-7\r\nsecond line");
    const got = await waitFor(async () => (await clips()).find((c) => c.text.startsWith("from-xclip-7")), "the xclip copy");
    assertEqual(got, { text: "from-xclip-7\nsecond line", source: "windows" }, "the other program's copy");
  });

  await test("a token copied elsewhere is never recorded nor shown", async () => {
    const token = "ghp_" + "a1B2c3D4e5".repeat(4);
    await xclip(token);
    await xclip("after-the-token");
    await waitFor(async () => (await clips())[0]?.text === "after-the-token", "the copy after the token");
    assert(!(await clips()).some((c) => c.text.includes("ghp_")), "the token was recorded");
    await xdoKeys(home, "ctrl+shift+y");
    await waitFor(() => page.execute(() => document.querySelectorAll(".clip-item").length >= 3), "the clipboard panel");
    const panel = await page.execute(() => document.querySelector(".clipboard-panel").textContent);
    assert(!panel.includes("ghp_"), "the token is shown in the panel");
    assert(panel.includes("Passwords, tokens and keys are never recorded."), "the panel's footer");
    await xdoKeys(home, "ctrl+shift+y");
    await waitFor(() => page.execute(() => !document.querySelector(".clipboard-panel")), "the panel to close");
  });

  await test("Ctrl+Shift+H, a search and Enter paste into the focused pane", async () => {
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.focus_terminal(id), pane);
    await xdoKeys(home, "ctrl+shift+h");
    await waitFor(() => page.execute(() => document.activeElement?.getAttribute("aria-label") === "Search clipboard history"), "the picker's search field");
    const first = await page.execute(() => document.querySelector(".clip-row .clip-row-label").textContent);
    assert(first === "after-the-token", `first row: ${first}`);
    await xdoType(home, "xclip-7");
    await waitFor(() => page.execute(() => document.querySelectorAll(".clip-row").length === 1), "one matching row");
    await xdoKeys(home, "Return");
    await waitFor(() => page.execute(() => !document.querySelector(".clip-picker")), "the picker to close");
    // Bracketed paste: the two lines arrive at the prompt as typed text, not run.
    await waitFor(async () => (await screen(pane)).some((l) => l.includes("$ from-xclip-7")), "the pasted text at the prompt");
    await waitFor(() => page.execute(() => document.activeElement?.classList.contains("xterm-helper-textarea")), "the focus back in the terminal");
    await xdoKeys(home, "ctrl+c");
  });

  await test("Escape closes the picker; Enter with no match does nothing", async () => {
    await xdoKeys(home, "ctrl+shift+h");
    await waitFor(() => page.execute(() => document.activeElement?.getAttribute("aria-label") === "Search clipboard history"), "the picker's search field");
    await xdoType(home, "zzqqxx");
    await waitFor(() => page.execute(() => document.querySelector(".palette-empty")?.textContent === "No matches for “zzqqxx”"), "no matches");
    await xdoKeys(home, "Return");
    assert(await page.execute(() => !!document.querySelector(".clip-picker")), "Enter closed the picker without a match");
    await xdoKeys(home, "Escape");
    await waitFor(() => page.execute(() => !document.querySelector(".clip-picker")), "the picker to close");
  });

  await test("a text selected with the mouse and copied with Ctrl+Shift+C is no longer drawn selected, even after the pane resizes", async () => {
    await xdoType(home, "clear; echo mouse-copy-$((5*5))\n");
    await waitFor(async () => (await screen(pane)).some((l) => l === "mouse-copy-25"), "the echo");
    const at = await lineAt("mouse-copy-25");
    const win = windowOf(home);
    xdotool("mousemove", "--window", win, String(at.x + 2), String(at.y));
    xdotool("mousedown", "1");
    for (let i = 1; i <= 6; i++) {
      xdotool("mousemove", "--window", win, String(at.x + 2 + Math.round((at.h * 5 * i) / 6)), String(at.y));
      await new Promise((r) => setTimeout(r, 30));
    }
    xdotool("mouseup", "1");
    const drawn = () => page.execute(() => document.querySelectorAll(".xterm-selection > div").length);
    await waitFor(async () => (await drawn()) > 0, "the selection drawn");
    await xdoKeys(home, "ctrl+shift+c");
    await waitFor(async () => (await clips())[0]?.text === "mouse-copy-25", "the copy in the history");
    await waitFor(async () => (await drawn()) === 0, "the selection gone");
    // The panel takes room from the pane, which redraws at its new size.
    const before = await page.execute((id) => window.__corvane_e2e_terminal.size(id).cols, pane);
    await xdoKeys(home, "ctrl+shift+y");
    await waitFor(async () => (await page.execute((id) => window.__corvane_e2e_terminal.size(id).cols, pane)) < before, "the pane to narrow");
    // A frame drawn for text written after the resize follows the resize's own.
    await page.execute((id) => {
      window.__corvane_e2e_terminal.count_renders();
      window.__corvane_e2e_terminal.plugins.print_to_pane(id, " \b");
    }, pane);
    await waitFor(() => page.execute((id) => window.__corvane_e2e_terminal.render_counts()[id] > 0, pane), "a frame drawn after the resize");
    assertEqual(await drawn(), 0, "selection blocks drawn after the resize");
    await xdoKeys(home, "ctrl+shift+y");
    await waitFor(() => page.execute(() => !document.querySelector(".clipboard-panel")), "the panel to close");
  });

  await test("a middle click pastes the text selected in a pane, Shift+Insert the clipboard, both at the prompt without running", async () => {
    await xclip("on-the-clipboard");
    await xdoType(home, "clear; echo primary-pick-$((3*3))\n");
    await waitFor(async () => (await screen(pane)).some((l) => l === "primary-pick-9"), "the echo");
    const at = await lineAt("primary-pick-9");
    const win = windowOf(home);
    xdotool("mousemove", "--window", win, String(at.x + 20), String(at.y));
    xdotool("click", "--repeat", "3", "--delay", "60", "1");
    await waitFor(() => page.execute((id) => window.__corvane_e2e_terminal.plugins.has_selection(id), pane), "the line selected");
    xdotool("mousemove", "--window", win, String(at.x + 200), String(Math.round(at.y + at.h * 3)));
    xdotool("click", "2");
    await waitFor(async () => (await screen(pane)).some((l) => l === "$ primary-pick-9"), "the selection at the prompt");
    assertEqual((await screen(pane)).filter((l) => l.includes("primary-pick-9")).length, 2, "lines holding the pasted text");
    await xdoKeys(home, "ctrl+c");
    await xdoKeys(home, "shift+Insert");
    await waitFor(async () => (await screen(pane)).some((l) => l === "$ on-the-clipboard"), "the clipboard at the prompt");
    await xdoKeys(home, "ctrl+c");
  });
  await test("Shift+Insert of several lines gives a program in the pane each of them", async () => {
    await xclip("first-line\nsecond-line\nthird-line\n");
    const target = join(home.home, "shift-insert.txt");
    await xdoType(home, "clear; stty -echo; echo cat-ready; cat > ~/shift-insert.txt\n");
    await waitFor(async () => (await screen(pane)).some((l) => l === "cat-ready"), "the line run");
    await xdoKeys(home, "shift+Insert");
    const text = () => (existsSync(target) ? readFileSync(target, "utf8") : "");
    // The terminal hands a program a line once it ends: joined lines never arrive.
    await waitFor(() => text().includes("third-line"), "the pasted lines at the program");
    await xdoKeys(home, "ctrl+d");
    await xdoType(home, "stty echo\n");
    assertEqual(text(), "first-line\nsecond-line\nthird-line\n", "what the program received");
  });
  await test("a middle click pastes two lines selected in a pane as two lines", async () => {
    const target = join(home.home, "middle-click.txt");
    await xdoType(home, "clear; printf 'sel-one\\nsel-two\\n'; stty -echo; cat > ~/middle-click.txt\n");
    const first = await lineAt("sel-one");
    const second = await lineAt("sel-two");
    const win = windowOf(home);
    xdotool("mousemove", "--window", win, String(first.x + 1), String(first.y));
    xdotool("mousedown", "1");
    xdotool("mousemove", "--window", win, String(second.x + 200), String(second.y));
    xdotool("mouseup", "1");
    await waitFor(() => page.execute((id) => window.__corvane_e2e_terminal.plugins.has_selection(id), pane), "the lines selected");
    xdotool("mousemove", "--window", win, String(second.x + 200), String(Math.round(second.y + second.h * 3)));
    xdotool("click", "2");
    const text = () => (existsSync(target) ? readFileSync(target, "utf8") : "");
    // The first line reaches the program only if it ends where it did.
    await waitFor(() => text().startsWith("sel-one\n"), "the first line at the program");
    // End of file twice: once for the open second line, once to end.
    await xdoKeys(home, "ctrl+d");
    await xdoKeys(home, "ctrl+d");
    await xdoType(home, "stty echo\n");
    await waitFor(() => text() === "sel-one\nsel-two", `the two lines at the program (${JSON.stringify(text())})`);
  });
  await test("a 32 MiB copy keeps the window answering: a command sent after it is answered first", async () => {
    const run = () =>
      page.executeAsync((done) => {
        const post = (cmd, args) => window.__CORVANE_IPC__.invoke(cmd, args);
        const big = "Ab1".repeat((32 << 20) / 3);
        const order = [];
        const mark = (what) => (v) => {
          order.push(what);
          return v;
        };
        (async () => {
          await post("e2e_main_gaps", {});
          // What the page sends for a copy: the write, then whether the history may keep it.
          const answers = await Promise.all([
            post("clipboard_write", { text: big }).then(mark("write")),
            post("clipboard_is_sensitive", { text: big }).then(mark("check")),
            post("app_info", {}).then(mark("small after")),
          ]);
          const copy = (await post("e2e_main_gaps", {})).longestMs;
          const read = await post("clipboard_read", {}).then((r) => r.text);
          const paste = (await post("e2e_main_gaps", {})).longestMs;
          return { answers: [answers[0], answers[1]], order, read: read === big, copy, paste };
        })().then(done, (e) => done(String(e)));
      });
    const got = await run();
    console.log(`     main thread's longest stall: ${got.copy} ms during the 32 MiB copy, ${got.paste} ms during its paste`);
    assertEqual(got.answers, [null, false], "the write's and the check's answers");
    assert(got.read, "the 32 MiB text read back whole");
    assert(got.order.indexOf("small after") < got.order.indexOf("check"), `answered in the order ${got.order}`);
  });

  await test("a 32 MiB copy, then Ctrl+Shift+V into a program in the pane: it receives every byte, and the window keeps answering", async () => {
    // Short lines: a line of the terminal's cooked mode holds at most 4095 bytes.
    const line = (i) => `${i} the quick brown fox \u00e9 ${"0123456789".repeat(4)}\n`;
    const lines = [];
    for (let i = 0, bytes = 0; bytes < 32 << 20; i++) {
      lines.push(line(i));
      bytes += Buffer.byteLength(lines[i]);
    }
    const bytes = Buffer.from(lines.join(""));
    const sha = createHash("sha256").update(bytes).digest("hex");
    // The copy the page makes of a selection, of the same lines.
    const copy = await page.executeAsync((done) => {
      const post = (cmd, args) => window.__CORVANE_IPC__.invoke(cmd, args);
      const line = (i) => `${i} the quick brown fox \u00e9 ${"0123456789".repeat(4)}\n`;
      const lines = [];
      for (let i = 0, bytes = 0; bytes < 32 << 20; i++) {
        lines.push(line(i));
        bytes += lines[i].length + 1;
      }
      (async () => {
        await post("e2e_main_gaps", {});
        await post("clipboard_write", { text: lines.join("") });
        return (await post("e2e_main_gaps", {})).longestMs;
      })().then(done, (e) => done(String(e)));
    });
    assert(typeof copy === "number", `the copy: ${copy}`);
    const held = execFileSync("xclip", ["-o", "-selection", "clipboard"], { maxBuffer: 64 << 20, timeout: 60000 });
    assertEqual(createHash("sha256").update(held).digest("hex"), sha, "the clipboard's text as another program reads it");

    const target = join(home.home, "pasted.txt");
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.focus_terminal(id), pane);
    await xdoType(home, "clear; stty -echo; echo cat-ready; cat > ~/pasted.txt\n");
    // Printed once the shell has run the line (and left bracketed paste).
    await waitFor(async () => (await screen(pane)).some((l) => l === "cat-ready"), "the line run");
    await page.execute(() => window.__CORVANE_IPC__.invoke("e2e_main_gaps", {}));
    await xdoKeys(home, "ctrl+shift+v");
    const size = () => (existsSync(target) ? statSync(target).size : 0);
    await waitFor(() => size() >= bytes.length, `${bytes.length} bytes at the program (${size()} so far)`, 180000, 200);
    const paste = (await page.execute(() => window.__CORVANE_IPC__.invoke("e2e_main_gaps", {}))).longestMs;
    await xdoKeys(home, "ctrl+d");
    await xdoType(home, "stty echo; sha256sum ~/pasted.txt\n");
    await waitFor(async () => (await screen(pane)).some((l) => l.startsWith(`${sha}  `)), "the received bytes' checksum in the pane", 60000);
    console.log(`     main thread's longest stall: ${copy} ms during the 32 MiB copy, ${paste} ms during its paste into the pane`);
  });
} finally {
  for (const p of owners) if (p.exitCode === null) p.kill();
  await app.close();
  await removeHome(home);
}
finish();
