// The window, the page's origin and policy, the bridge, single instance and
// the exit order, against the real program.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, statSync, symlinkSync, unlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  assert,
  assertEqual,
  binary,
  call,
  finish,
  freshHome,
  launch,
  programPids,
  runProgram,
  test,
  waitFor,
} from "./lib.mjs";

const visibleWindows = (title) => {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], { stdio: "pipe" })
      .toString()
      .trim();
  } catch {
    return "";
  }
};

// 300 numbered channel messages of 64 KiB from another thread of the host;
// what the page saw of them.
const channelBurst = (page) =>
  page.executeAsync((done) => {
    const hub = window.__CORVANE_IPC__;
    let bytes = 0;
    let bad = null;
    const id = hub.registerChannel({
      message(index, data) {
        const first = data instanceof Uint8Array ? new DataView(data.buffer, data.byteOffset).getUint32(0, true) : -1;
        if (bad === null && first !== index) bad = index;
        bytes += data.byteLength;
      },
      end(endIndex) {
        hub.unregisterChannel(id);
        done({ endIndex, bytes, bad, offered: "__CORVANE_BYTES__" in window });
      },
    });
    hub.invoke("e2e_channel_burst", { onData: `__CHANNEL__:${id}`, count: 300, size: 65536 }).catch((e) => done({ failure: String(e) }));
  });
const wholeBurst = { endIndex: 300, bytes: 300 * 65536, bad: null, offered: false };

// Reloads the page and waits for the new one; a script asked while the old
// one unloads fails, and is asked again.
async function reload(page) {
  await page.execute(() => location.reload()).catch(() => {});
  const ready = () => page.execute(() => window.__corvane_e2e?.getState()?.ready).catch(() => false);
  await waitFor(async () => (await ready()) === true, "the reloaded page", 60000);
}

// One program without a profile for most checks.
const home = freshHome();
const app = await launch({ home });
const { page } = app;
try {
  await test("the page comes from the embedded table with its policy", async () => {
    assertEqual(await page.getUrl(), "corvane://localhost/index.html", "url");
    assertEqual(await page.getTitle(), "Corvane", "document title");
    const served = await page.executeAsync((done) => {
      fetch("/").then(async (r) =>
        done({ status: r.status, type: r.headers.get("content-type"), csp: r.headers.get("content-security-policy"), text: await r.text() }),
      );
    });
    assertEqual(served.status, 200, "status");
    assertEqual(served.type, "text/html", "content type");
    assert(/script-src 'self' 'wasm-unsafe-eval'( 'sha256-[A-Za-z0-9+/]{43}=')+/.test(served.csp), `policy: ${served.csp}`);
    assert(served.text.includes('<div id="root">'), "index.html body");
  });

  await test("the window appears with the product's title", async () => {
    await waitFor(() => visibleWindows("Corvane") !== "", "a visible window named Corvane", 12000, 200);
  });

  await test("a command round trip", async () => {
    const info = await call(page, "app_info");
    assert(info.ok, JSON.stringify(info));
    assertEqual([info.value.version, info.value.profile], ["0.2.5", null], "app_info");
    assertEqual(await call(page, "no_such_command"), { ok: false, error: "Command no_such_command not found" }, "unknown");
    assertEqual(await call(page, "page_ready"), { ok: true, value: null }, "page_ready");
  });

  await test("the shell's own commands follow the permission list", async () => {
    assertEqual(await call(page, "plugin:window|title"), { ok: true, value: "Corvane" }, "title");
    assertEqual(
      await call(page, "plugin:window|set_decorations", { value: true }),
      { ok: false, error: "Command plugin:window|set_decorations not allowed by ACL" },
      "set_decorations",
    );
    assertEqual(
      await call(page, "plugin:fs|read_file", { path: "/etc/passwd" }),
      { ok: false, error: "Command plugin:fs|read_file not allowed by ACL" },
      "file system",
    );
    const file = await call(page, "plugin:opener|open_url", { url: "file:///etc/passwd" });
    assertEqual(file, { ok: false, error: "Not allowed to open url file:///etc/passwd" }, "file url");
  });

  await test("10,000 channel messages arrive in order, then the end marker", async () => {
    const r = await page.executeAsync((done) => {
      const hub = window.__CORVANE_IPC__;
      let expected = 0;
      let bad = null;
      const id = hub.registerChannel({
        message(index, data) {
          const first = data instanceof Uint8Array ? new DataView(data.buffer, data.byteOffset).getUint32(0, true) : -1;
          if (bad === null && (index !== expected || first !== expected || data.byteLength !== 64)) bad = { index, first, expected };
          expected++;
        },
        end(endIndex) {
          hub.unregisterChannel(id);
          done({ received: expected, endIndex, bad });
        },
      });
      hub.invoke("e2e_channel_burst", { onData: `__CHANNEL__:${id}`, count: 10000, size: 64 }).catch((e) => done({ failure: String(e) }));
    });
    assertEqual(r, { received: 10000, endIndex: 10000, bad: null }, "channel");
  });

  await test("channel bytes reach the page through the web process extension, also after a reload", async () => {
    const before = (await call(page, "e2e_channel_path")).value;
    assertEqual(await channelBurst(page), wholeBurst, "before the reload");
    await reload(page);
    assertEqual(await channelBurst(page), wholeBurst, "after the reload");
    const after = (await call(page, "e2e_channel_path")).value;
    assert(after.messages >= before.messages + 2, `channels read by messages: ${JSON.stringify({ before, after })}`);
    assertEqual(after.streams, 0, "channels read as fetch streams");
  });

  await test("a reload while a burst is on its way leaves the next page's channels whole", async () => {
    // 256 MiB: still on its way when the page goes.
    await page.execute(() => {
      const hub = window.__CORVANE_IPC__;
      const id = hub.registerChannel({ message() {}, end() {} });
      hub.invoke("e2e_channel_burst", { onData: `__CHANNEL__:${id}`, count: 4096, size: 65536 });
    });
    await reload(page);
    assertEqual(await channelBurst(page), wholeBurst, "after the reload");
  });

  await test("bursts on three channels at once each arrive whole and in order", async () => {
    const r = await page.executeAsync((done) => {
      const hub = window.__CORVANE_IPC__;
      const burst = (count, size) =>
        new Promise((resolve) => {
          let bytes = 0;
          let bad = null;
          const id = hub.registerChannel({
            message(index, data) {
              const first = new DataView(data.buffer, data.byteOffset).getUint32(0, true);
              if (bad === null && (first !== index || data.byteLength !== size)) bad = index;
              bytes += data.byteLength;
            },
            end(endIndex) {
              hub.unregisterChannel(id);
              resolve({ endIndex, bytes, bad });
            },
          });
          hub.invoke("e2e_channel_burst", { onData: `__CHANNEL__:${id}`, count, size }).catch((e) => resolve({ failure: String(e) }));
        });
      Promise.all([burst(200, 65536), burst(5000, 16), burst(40, 1 << 20)]).then(done);
    });
    assertEqual(
      r,
      [
        { endIndex: 200, bytes: 200 * 65536, bad: null },
        { endIndex: 5000, bytes: 5000 * 16, bad: null },
        { endIndex: 40, bytes: 40 << 20, bad: null },
      ],
      "three channels",
    );
  });

  await test("events reach the page", async () => {
    const r = await page.executeAsync((done) => {
      const off = window.__CORVANE_IPC__.listen("code-changed", (m) => {
        off();
        done(m);
      });
      window.__CORVANE_IPC__.invoke("e2e_emit", { event: "code-changed", payload: { root: "/r", changes: [] } });
    });
    assertEqual(r, { event: "code-changed", payload: { root: "/r", changes: [] } }, "event");
  });

  await test("inline scripts and eval are blocked, WebAssembly compiles", async () => {
    const r = await page.executeAsync((done) => {
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true;";
      document.body.appendChild(s);
      let evalBlocked = false;
      try {
        eval("1 + 1");
      } catch (e) {
        evalBlocked = e instanceof EvalError;
      }
      const wasm = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]);
      WebAssembly.compile(wasm).then(
        () => done({ inline: window.__inlineRan === true, evalBlocked, wasm: true }),
        (e) => done({ inline: window.__inlineRan === true, evalBlocked, wasm: String(e) }),
      );
    });
    assertEqual(r, { inline: false, evalBlocked: true, wasm: true }, "policy");
  });

  await test("navigating to another origin is refused", async () => {
    const refused = async () => (await call(page, "e2e_refused_navigations")).value?.refused ?? -1;
    const before = await refused();
    assert(before >= 0, "the program counts the navigations it refuses");
    await page.execute(() => {
      window.location.href = "http://127.0.0.1:45678/elsewhere";
    });
    await waitFor(async () => (await refused()) > before, "the navigation decided");
    assertEqual(await page.getUrl(), "corvane://localhost/index.html", "url after navigation");
    assertEqual((await call(page, "page_ready")).ok, true, "commands still answered");
  });

  await test("a second launch hands its folder to the first and exits 0", async () => {
    const folder = join(home.home, "project");
    mkdirSync(folder);
    await page.execute(() => {
      window.__openRequests = [];
      window.__CORVANE_IPC__.listen("open-request", (m) => window.__openRequests.push(m.payload));
    });
    runProgram(["--open", folder + "/."], home.env); // throws unless it exits 0
    execFileSync(binary, ["--agent", "claude"], { cwd: folder, env: { ...process.env, ...home.env }, stdio: "pipe", timeout: 30000 });
    const got = await waitFor(async () => {
      const list = await page.execute(() => window.__openRequests);
      return list.length >= 2 && list;
    }, "open-request events");
    assertEqual(got, [{ cwd: folder, agent: null }, { cwd: folder, agent: "claude" }], "open-request payloads");
    assert(await call(page, "plugin:window|is_visible").then((r) => r.value), "window shown for the second launch");
  });

  await test("a profile runs side by side", async () => {
    const child = spawn(binary, [], { env: { ...process.env, ...home.env, CORVANE_PROFILE: "side" }, stdio: "ignore" });
    try {
      // Its own window shown: it did not hand its start to the running one.
      await waitFor(() => visibleWindows("Corvane \u2014 side profile") !== "", "the profile's own window", 60000, 200);
      assertEqual(child.exitCode, null, "profile instance still running");
    } finally {
      child.kill("SIGKILL");
    }
  });

  await test("a store saved just before the window closes is on disk after exit", async () => {
    // The layout's own save, pending from the tests before, is made first:
    // the close would otherwise write it after the marker.
    await page.executeAsync((done) => window.__corvane_e2e.flush_stores().then(done, done));
    await page.execute(() => {
      const hub = window.__CORVANE_IPC__;
      hub.invoke("save_json", { name: "session", value: { marker: "before-close" } });
      hub.invoke("plugin:window|close");
    });
    await waitFor(() => programPids(home.home).length === 0, "the program to end");
    const file = join(home.env.XDG_CONFIG_HOME, "Corvane", "session.json");
    assert(existsSync(file), "session.json exists");
    assertEqual(JSON.parse(readFileSync(file, "utf8")), { marker: "before-close" }, "stored value");
  });
} finally {
  await app.close();
  home.remove();
}

// A profile: its own title, and the watchdog shows the hidden window. This
// one runs without the web process extension, as where it cannot load.
const other = freshHome();
const profiled = await launch({ home: other, env: { CORVANE_PROFILE: "work", CORVANE_E2E_NO_WEB_EXTENSION: "1" } });
try {
  await test("with a profile the window appears with a title that names it", async () => {
    assertEqual(await call(profiled.page, "plugin:window|title"), { ok: true, value: "Corvane \u2014 work profile" }, "title");
    assertEqual((await call(profiled.page, "app_info")).value.profile, "work", "profile");
    await waitFor(() => visibleWindows("Corvane \u2014 work profile") !== "", "the window to be shown", 12000, 200);
    assert(existsSync(join(other.env.XDG_CONFIG_HOME, "Corvane-work", "WebView2")), "profile web view folder");
  });
  await test("without the web process extension channel bytes arrive as fetch streams", async () => {
    assertEqual(await channelBurst(profiled.page), wholeBurst, "burst");
    const path = (await call(profiled.page, "e2e_channel_path")).value;
    assertEqual(path.messages, 0, "channels read by messages");
    assert(path.streams >= 1, `channels read as fetch streams: ${path.streams}`);
  });
  await test("without the web process extension a large message and a large answer still arrive whole", async () => {
    const got = await profiled.page.executeAsync((done) => {
      const ipc = window.__CORVANE_IPC__;
      const text = "\u00e9t\u00e9 \ud83d\ude00 ".repeat(1 << 20);
      ipc
        .invoke("clipboard_write", { text })
        .then(() => ipc.invoke("clipboard_read"))
        .then((r) => done({ same: r.text === text, length: r.text?.length }), (e) => done(String(e)));
    });
    assertEqual(got, { same: true, length: 7 << 20 }, "the text read back");
  });
} finally {
  await profiled.close();
  other.remove();
}

// The extension is written into the user's runtime folder; what is found
// there under its name is never trusted or written through.
const third = freshHome();
third.env.XDG_RUNTIME_DIR = join(third.home, "run");
mkdirSync(third.env.XDG_RUNTIME_DIR, { mode: 0o700 });
await test("the web process extension is written for its owner only, and a planted link is replaced, not followed", async () => {
  const folders = () => readdirSync(join(third.env.XDG_RUNTIME_DIR, "corvane")).filter((n) => n.startsWith("web-"));
  let app3 = await launch({ home: third });
  let folder;
  try {
    assertEqual(await channelBurst(app3.page), wholeBurst, "first start");
    assertEqual(folders().length, 1, "one folder for this build's extension");
    folder = join(third.env.XDG_RUNTIME_DIR, "corvane", folders()[0]);
    assertEqual(statSync(folder).mode & 0o777, 0o700, "folder mode");
  } finally {
    await app3.close();
  }
  const file = join(folder, "libcorvane-web.so");
  const victim = join(third.home, "victim.txt");
  writeFileSync(victim, "not an extension");
  unlinkSync(file);
  symlinkSync(victim, file);
  app3 = await launch({ home: third });
  try {
    assertEqual(await channelBurst(app3.page), wholeBurst, "second start");
    assertEqual((await call(app3.page, "e2e_channel_path")).value.streams, 0, "channels read as fetch streams");
    assert(lstatSync(file).isFile(), "the link is replaced by the extension itself");
    assertEqual(readFileSync(victim, "utf8"), "not an extension", "the link's target");
  } finally {
    await app3.close();
    third.remove();
  }
});
finish();
