// A new user's first hour with a real mouse and real keys: the file-manager
// menu appears only once the onboarding's switch is turned on; folders whose
// names look like options open as folders from the file manager's script and
// from a launch handed over to the running program; a failed install ends
// with its notice below the installer's last line, and so does the install
// tried again with Enter; a picture put on the clipboard by xclip as
// image/png is pasted as a PNG file's path.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { assert, assertEqual, binary, finish, freshHome, launch, machinePath, removeHome, scratchDir, test, waitFor, windowOf, writeSettings, xdoKeys } from "./lib.mjs";

const home = freshHome();
const work = scratchDir("corvane-e2e-new-user-");
const data = home.env.XDG_DATA_HOME;
const desktopEntry = join(data, "applications", "dev.corvane.Corvane.desktop");
const scripts = join(data, "nautilus", "scripts", "Open in Corvane");

// A Node.js and an npm of the test's own: npm prints a lot at once and
// fails; the next time it prints as much and installs a stand-in codex.
const stubs = join(work, "stubs");
const prefix = join(work, "npm-global");
mkdirSync(stubs);
writeFileSync(join(stubs, "node"), "#!/bin/sh\necho v22.1.0\n");
writeFileSync(
  join(stubs, "npm"),
  `#!/bin/sh\ncase $1 in prefix) echo '${prefix}'; exit 0 ;; esac\n` +
    `if [ -e '${work}/failed-once' ]; then\n` +
    "  seq -f 'npm http fetch stand-in %g of 40000' 1 40000\n" +
    `  printf '#!/bin/sh\\necho codex-cli 9.9.9\\n' >'${prefix}/bin/codex'\n  chmod +x '${prefix}/bin/codex'\n  exit 0\nfi\n` +
    `: >'${work}/failed-once'\n` +
    "seq -f 'npm error stand-in line %g of 40000' 1 40000\nexit 1\n",
);
for (const f of ["node", "npm"]) chmodSync(join(stubs, f), 0o755);
mkdirSync(join(prefix, "bin"), { recursive: true });
const pathLine = `export PATH='${stubs}':${machinePath}\nexport npm_config_registry=http://127.0.0.1:9/\n`;
writeFileSync(join(home.home, ".profile"), pathLine);
writeFileSync(join(home.home, ".bashrc"), `PS1='$ '\n${pathLine}`);

// A first start: the onboarding has not run yet, every setting at its default.
writeSettings(home, { onboarded: false, lastSeenVersion: "", webgl: true });
const env = { SHELL: "/bin/bash", PATH: `${stubs}:${machinePath}` };
const app = await launch({ home, env });
const { page } = app;

const state = () => page.execute(() => window.__corvane_e2e?.getState() ?? null);
const until = (check, what, ms) =>
  waitFor(async () => {
    const s = await state();
    return s && s.ready && check(s) ? s : null;
  }, what, ms);
const screen = (id) => page.execute((id) => window.__corvane_e2e_terminal.screen(id), id);
const xdotool = (...args) => execFileSync("xdotool", args, { stdio: "pipe" });

// A real click in the middle of the first element that matches.
async function click(selector, text) {
  const at = await waitFor(
    () =>
      page.execute(
        (sel, text) => {
          const el = [...document.querySelectorAll(sel)].find((e) => text == null || e.textContent.includes(text));
          if (!el || el.disabled) return null;
          // As a user scrolls to what is below the fold.
          el.scrollIntoView({ block: "nearest" });
          const r = el.getBoundingClientRect();
          const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
          return r.width > 0 && document.elementFromPoint(x, y)?.closest(sel) === el ? { x, y } : null;
        },
        selector,
        text,
      ),
    `${selector}${text ? ` "${text}"` : ""} on screen`,
  ).catch(async (err) => {
    const seen = await page.execute((sel) => {
      const el = document.querySelector(sel);
      if (!el) return "none";
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return JSON.stringify({ r, w: innerWidth, h: innerHeight, hit: hit?.outerHTML.slice(0, 200) });
    }, selector);
    throw new Error(`${err.message}: ${seen}`);
  });
  const win = await waitFor(() => windowOf(home), "the program's window");
  xdotool("mousemove", "--window", win, String(at.x), String(at.y));
  xdotool("click", "1");
}

// Files of the file-manager menu anywhere under the data folder.
const menuFiles = () =>
  [desktopEntry, scripts, join(data, "kio/servicemenus"), join(data, "nemo/actions")].filter((p) => existsSync(p) && (!p.endsWith("actions") || readdirSync(p).length > 0));

// A launch handed over to the running program, from the given folder.
const handOver = (args, cwd, program = binary) => {
  try {
    execFileSync(program, args, { cwd, env: { ...process.env, ...home.env, ...env, HOME: home.home }, stdio: "pipe", timeout: 30000 });
  } catch (err) {
    throw new Error(`${program} ${args.join(" ")} ended with status ${err.status}, signal ${err.signal}: ${String(err.stderr ?? "").slice(-2000)}`);
  }
};

try {
  await until((s) => s.ui.onboarding, "the onboarding", 60000);
  await until((s) => s.profiles.shells.length > 0, "the detected shells");

  await test("the file-manager menu is written only once the onboarding's switch is turned on", async () => {
    // A sync run to its end after the start-up's and detection's own: each
    // decides from the same settings, and none writes the menu.
    await page.executeAsync((done) => window.__corvane_e2e_terminal.plugins.sync_explorer_menu(false).then(done, done));
    assertEqual(menuFiles(), [], "menu files before the user was asked");
    await click(".onboarding button", "Continue");
    await waitFor(() => page.execute(() => document.querySelector(".onboarding-steps span")?.textContent === "Step 2 of 3 · Look"), "the Look step");
    await click(".onboarding button", "Continue");
    await waitFor(() => page.execute(() => document.querySelector(".onboarding-steps span")?.textContent === "Step 3 of 3 · Connect"), "the Connect step");
    const sw = 'button[role="switch"][aria-label="“Open in Corvane” in your file manager"]';
    await waitFor(() => page.execute((sw) => document.querySelector(sw)?.getAttribute("aria-checked") === "false", sw), "the file-manager switch, off");
    assertEqual(menuFiles(), [], "menu files on the Connect step");
    await click(sw);
    await waitFor(() => existsSync(desktopEntry) && existsSync(join(scripts, "Terminal")), "the menu files");
    assert((await state()).settings.explorerMenu === true, "explorerMenu stored");
    await click(".onboarding footer button, .onboarding button", "Continue");
    await until((s) => !s.ui.onboarding && s.settings.onboarded, "the onboarding finished");
  });

  // The rest starts past the onboarding, whatever became of the test above.
  if ((await state()).ui.onboarding) await click(".onboarding-steps button", "Skip setup");
  await until((s) => !s.ui.onboarding, "the onboarding closed");

  await test("folders named like options open as those folders, from the file manager's script and from a handed-over launch", async () => {
    const names = ["--automation", "--gapplication-service", "--reset-webview", ' "quoted" ', "-"];
    const [fromScript, handedOver] = [join(work, "shown"), join(work, "launched-in")];
    for (const parent of [fromScript, handedOver]) for (const n of names) mkdirSync(join(parent, n), { recursive: true });
    const webview = join(data, "dev.corvane.Corvane");
    const resets = () => (existsSync(webview) ? readdirSync(webview).filter((n) => n.includes(".reset-")) : []);
    const opened = (folder, what) => until((s) => s.spaces.some((sp) => sp.path === folder), `the space of ${what}`);
    // As Nautilus runs it: the selection named relative to the shown folder.
    for (const n of names) {
      handOver([n], fromScript, join(scripts, "Terminal"));
      await opened(join(fromScript, n), `"${n}", from the script`);
    }
    for (const n of names) {
      handOver(["--open", n], handedOver);
      await opened(join(handedOver, n), `"${n}", handed over`);
    }
    assertEqual(resets(), [], "web view data moved aside");
    const paths = (await state()).spaces.map((sp) => sp.path);
    assert(!paths.includes(fromScript) && !paths.includes(handedOver), `a space of a launching folder: ${JSON.stringify(paths)}`);
  });

  await test("a failed install, and the install tried again with Enter, end with their notice below the installer's last line", async () => {
    await xdoKeys(home, "ctrl+shift+space");
    await waitFor(() => page.execute(() => !!document.querySelector(".launcher")), "the New session launcher");
    await click('.launcher-item[data-key="agent:codex"]');
    const s = await until((s) => Object.values(s.panes).some((p) => p.installAgent === "codex"), "the install pane");
    const pane = Object.values(s.panes).find((p) => p.installAgent === "codex").id;
    // The screen's non-blank lines once one of them holds the text; it must be the last.
    const endsWith = async (text, what) => {
      const lines = await waitFor(async () => {
        const l = await screen(pane);
        return l.some((x) => x.includes(text)) ? l : null;
      }, what, 60000).catch(async (err) => {
        throw new Error(`${err.message}; the screen:\n${(await screen(pane)).join("\n")}`);
      });
      const shown = lines.map((l) => l.trimEnd()).filter((l) => l !== "");
      assertEqual(shown.at(-1), text, `the last line on screen (screen:\n${shown.join("\n")})`);
      return shown;
    };
    const notice = "[Press Enter to try again, or close this tab.]";
    const shown = await endsWith(notice, "the failure notice");
    assert(shown.indexOf("npm error stand-in line 40000 of 40000") < shown.indexOf(notice), "the installer's last npm line before the notice");
    assert(shown.some((l) => l.includes("Close this tab when you're done reading.")), "the installer's own last line");

    // Enter tries again; this time it installs, and the Enter prompt is last.
    await xdoKeys(home, "Return");
    const after = await endsWith("[Press Enter to start Codex.]", "the Enter prompt");
    assert(after.some((l) => l.includes("OK Codex is installed")), "the installer's success line");
  });

  await test("a picture that xclip offers only as image/png is pasted as a PNG file's path", async () => {
    // A 2×2 picture, one colour per pixel.
    const crc = (buf) => {
      let c = ~0;
      for (const b of buf) {
        c ^= b;
        for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
      }
      return ~c >>> 0;
    };
    const chunk = (type, body) => {
      const t = Buffer.concat([Buffer.from(type), body]);
      const len = Buffer.alloc(4);
      len.writeUInt32BE(body.length);
      const sum = Buffer.alloc(4);
      sum.writeUInt32BE(crc(t));
      return Buffer.concat([len, t, sum]);
    };
    const header = Buffer.alloc(13);
    header.writeUInt32BE(2, 0);
    header.writeUInt32BE(2, 4);
    header.set([8, 6, 0, 0, 0], 8);
    const pixels = Buffer.from([0, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 255, 255, 0, 255, 255, 255, 255, 128]);
    const png = Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header), chunk("IDAT", deflateSync(pixels)), chunk("IEND", Buffer.alloc(0))]);
    const file = join(work, "shot.png");
    writeFileSync(file, png);

    const panes = Object.keys((await state()).panes);
    await xdoKeys(home, "ctrl+shift+t");
    const s = await until((s) => s.focusedPaneId && !panes.includes(s.focusedPaneId) && s.panes[s.focusedPaneId]?.ptyId != null, "a new shell in focus");
    const pane = s.focusedPaneId;
    await xdoKeys(home, "c", "l", "e", "a", "r", "Return");
    const clipsBefore = s.clips.length;
    const xclip = spawn("xclip", ["-selection", "clipboard", "-t", "image/png", "-i", file], { stdio: "ignore" });
    await new Promise((r) => xclip.once("exit", r));
    await waitFor(() => execFileSync("xclip", ["-o", "-selection", "clipboard", "-t", "TARGETS"], { encoding: "utf8", timeout: 2000 }).includes("image/png"), "xclip to own the clipboard");
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.focus_terminal(id), pane);
    await xdoKeys(home, "ctrl+shift+v");
    const line = await waitFor(async () => (await screen(pane)).find((l) => l.includes("paste-") && l.includes(".png")), "the pasted path at the prompt");
    const path = line.match(/(\/\S*paste-\d+\.png)/)?.[1];
    assert(path, `a quoted PNG path in ${JSON.stringify(line)}`);
    const saved = readFileSync(path);
    assertEqual([...saved.subarray(1, 4)].map((c) => String.fromCharCode(c)).join(""), "PNG", "the saved file's kind");
    // Nothing of the picture reached the history as text: the next text
    // copied elsewhere is the one new entry.
    await xdoKeys(home, "ctrl+c");
    const text = spawn("xclip", ["-selection", "clipboard", "-quiet"], { stdio: ["pipe", "ignore", "ignore"] });
    text.stdin.end("after-the-picture");
    try {
      const after = await until((s) => s.clips[0]?.text === "after-the-picture", "the text copied after the picture");
      assert(!after.clips.some((c) => c.text.includes("PNG")), `the picture's bytes in the history: ${JSON.stringify(after.clips.map((c) => c.text.slice(0, 12)))}`);
      assertEqual(after.clips.length, clipsBefore + 1, "history entries after the picture and the text");
    } finally {
      text.kill();
    }
  });
} finally {
  await app.close();
  await removeHome(home);
}
finish();
