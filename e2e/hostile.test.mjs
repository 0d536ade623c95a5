// Hostile input from the page and from files at start: wrong types, deep
// nesting and broken window-state files answer errors or are ignored, and
// the program keeps running with its window.
import { mkdirSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { assert, assertEqual, call, finish, freshHome, launch, programPids, removeHome, test, waitFor } from "./lib.mjs";

const ended = (home) => waitFor(() => programPids(home.home).length === 0, "the program to end");
const alive = async (page) => {
  const info = await call(page, "app_info");
  assert(info.ok, `app_info after the attack: ${JSON.stringify(info)}`);
};

const home = freshHome();
const app = await launch({ home });
const { page } = app;
try {
  await test("wrong-typed window-shell arguments answer argument errors", async () => {
    const err = (cmd, key, reason) => `invalid args \`${key}\` for command \`${cmd}\`: ${reason}`;
    const titleBefore = await call(page, "plugin:window|title");
    const cases = [
      ["plugin:dialog|open", { options: { directory: "yes" } }, "directory", 'invalid type: string "yes", expected a boolean'],
      ["plugin:dialog|open", { options: { multiple: 1 } }, "multiple", "invalid type: integer `1`, expected a boolean"],
      ["plugin:dialog|open", { options: { title: 5 } }, "title", "invalid type: integer `5`, expected a string"],
      ["plugin:dialog|open", { options: { defaultPath: [] } }, "defaultPath", "invalid type: sequence, expected a string"],
      ["plugin:notification|notify", { options: { title: {} } }, "title", "invalid type: map, expected a string"],
      ["plugin:notification|notify", { options: { body: false } }, "body", "invalid type: boolean `false`, expected a string"],
      ["plugin:opener|open_url", { url: 5 }, "url", "invalid type: integer `5`, expected a string"],
      ["plugin:opener|open_url", {}, "url", "command plugin:opener|open_url missing required key url"],
      ["plugin:opener|reveal_item_in_dir", { paths: "x" }, "paths", 'invalid type: string "x", expected a sequence of paths'],
      ["plugin:opener|reveal_item_in_dir", { paths: [1] }, "paths", "invalid type: integer `1`, expected a path"],
      ["plugin:opener|reveal_item_in_dir", { path: 7 }, "path", "invalid type: integer `7`, expected a string"],
      ["plugin:window|set_progress_bar", { value: { status: "x" } }, "status", 'invalid type: string "x", expected a number'],
      ["plugin:window|set_progress_bar", { value: { progress: [] } }, "progress", "invalid type: sequence, expected a number"],
      ["plugin:window|set_title", { label: "main", value: 5 }, "value", "invalid type: integer `5`, expected a string"],
      ["plugin:window|set_title", { label: "main" }, "value", "command plugin:window|set_title missing required key value"],
      ["plugin:window|set_title", { label: 5, value: "x" }, "label", "invalid type: integer `5`, expected a string"],
    ];
    for (const [cmd, args, key, reason] of cases) {
      assertEqual(await call(page, cmd, args), { ok: false, error: err(cmd, key, reason) }, `${cmd} ${JSON.stringify(args)}`);
    }
    assertEqual(await call(page, "plugin:window|set_title", { label: "other", value: "x" }), { ok: false, error: "window other not found" }, "another window");
    assertEqual(await call(page, "plugin:window|title"), titleBefore, "the title after them");
    // Ignored rather than refused: null options, and options that are no object.
    assertEqual(await call(page, "plugin:window|set_progress_bar", { value: "x" }), { ok: true, value: null }, "progress text");
    assertEqual(await call(page, "plugin:window|set_progress_bar", { value: { status: 1e308, progress: -1e308 } }), { ok: true, value: null }, "huge progress");
    await alive(page);
  });

  await test("a null option to the folder dialog opens it and ends nothing", async () => {
    await page.execute(() => {
      window.__dialogAnswer = "pending";
      window.__CORVANE_IPC__
        .invoke("plugin:dialog|open", { options: { directory: null, multiple: null, title: null, defaultPath: null } })
        .then((v) => (window.__dialogAnswer = { v }), (e) => (window.__dialogAnswer = { e: String(e) }));
    });
    await alive(page);
    assertEqual(await page.execute(() => window.__dialogAnswer), "pending", "the dialog waits for the user");
  });

  await test("while the chooser is open, more requests show no other chooser and are answered as cancelled", async () => {
    const shown = () => execFileSync("xdotool", ["search", "--onlyvisible", "--name", ""], { encoding: "utf8" }).trim().split("\n").filter(Boolean).length;
    // The chooser the test above opened, over the window.
    const before = await waitFor(() => (shown() >= 2 ? shown() : null), "the chooser on screen");
    const answers = await page.executeAsync((done) => {
      const ask = () => window.__CORVANE_IPC__.invoke("plugin:dialog|open", { options: { directory: true } }).then((v) => ({ v }), (e) => ({ e: String(e) }));
      Promise.all(Array.from({ length: 13 }, ask)).then(done);
    });
    assertEqual(answers, Array.from({ length: 13 }, () => ({ v: null })), "the further requests");
    assertEqual(shown(), before, "windows on screen");
    assertEqual(await page.execute(() => window.__dialogAnswer), "pending", "the first request still waits for the user");
    await alive(page);
  });

  await test("a 16 MiB window title or notification is cut before it reaches the desktop", async () => {
    const answers = await page.executeAsync((done) => {
      const ipc = window.__CORVANE_IPC__;
      const huge = "\u00e9".repeat(8 << 20);
      const settle = (p) => p.then(() => "ok", (e) => String(e));
      (async () => {
        const title = await settle(ipc.invoke("plugin:window|set_title", { label: "main", value: huge }));
        const shown = await ipc.invoke("plugin:window|title", { label: "main" });
        // No notification server in the test session: an error answer, not an end.
        await settle(ipc.invoke("plugin:notification|notify", { options: { title: huge, body: huge } }));
        return { title, length: shown.length, whole: shown === huge.slice(0, shown.length) };
      })().then(done, (e) => done(String(e)));
    });
    assertEqual(answers, { title: "ok", length: 2048, whole: true }, "the title as the window holds it");
    await alive(page);
  });

  await test("a 100,000-deep argument answers an argument error and the program lives on", async () => {
    const answers = await page.executeAsync((done) => {
      const deep = "[".repeat(100000) + "]".repeat(100000);
      const post = (text) =>
        window.webkit.messageHandlers.corvane.postMessage(text).then((r) => (r.ok ? "ok" : r.error));
      Promise.all([
        post(`{"cmd":"save_json","args":{"name":"session","value":${deep}}}`),
        post(`{"cmd":"pty_ack","args":{"id":${deep},"bytes":1}}`),
        post(`{"cmd":"plugin:event|emit","args":{"event":"x","payload":${deep}}}`),
        post(deep),
      ]).then(done, (e) => done(String(e)));
    });
    assertEqual(
      answers,
      [
        "invalid args `value` for command `save_json`: nested deeper than 512 levels",
        "invalid args `id` for command `pty_ack`: nested deeper than 512 levels",
        "invalid args `payload` for command `plugin:event|emit`: nested deeper than 512 levels",
        "malformed command message",
      ],
      "answers",
    );
    await alive(page);
  });

  await test("every message is answered: not text, too large, and 32 MiB ones in their order among small ones", async () => {
    const answers = await page.executeAsync((done) => {
      const post = (m) =>
        Promise.resolve()
          .then(() => window.webkit.messageHandlers.corvane.postMessage(m))
          .then((r) => (r.ok ? "ok" : r.error), (e) => `threw ${e}`);
      const big = "x".repeat(32 << 20);
      const order = [];
      const mark = (what) => (r) => {
        order.push(what);
        return r;
      };
      Promise.all([
        post(42),
        post({ cmd: "app_info" }),
        post(null),
        post(undefined),
        post([1, 2]),
        post("y".repeat((64 << 20) + 1)),
        post(JSON.stringify({ cmd: "clipboard_write", args: { text: big } })),
        // Both answered where they are dispatched: the order of answers is
        // the order of dispatch.
        post(JSON.stringify({ cmd: "pty_write", args: { id: 999999, data: big } })).then(mark("large")),
        post(JSON.stringify({ cmd: "pty_ack", args: { id: 999999, bytes: 1 } })).then(mark("small after")),
        post(JSON.stringify({ cmd: "save_json", args: { name: "snippets", value: [big, "z".repeat(1 << 20)] } })),
      ]).then((all) => done({ all, order }), (e) => done(String(e)));
    });
    assertEqual(
      answers.all,
      [
        "malformed command message",
        "malformed command message",
        "malformed command message",
        "malformed command message",
        "malformed command message",
        `message too large (${(64 << 20) + 1} bytes; at most ${64 << 20})`,
        "ok",
        "pane 999999 not found",
        "ok",
        `the snippets store's value is too large to save (${(33 << 20) + 7} bytes; at most ${32 << 20})`,
      ],
      "answers",
    );
    // The large message, parsed aside, still went before the small one after it.
    assertEqual(answers.order, ["large", "small after"], "order of dispatch");
    const read = await page.executeAsync((done) => {
      window.__CORVANE_IPC__.invoke("clipboard_read").then((r) => done(r.text?.length ?? null), (e) => done(String(e)));
    });
    assertEqual(read, 32 << 20, "the clipboard's text read back");
    await alive(page);
  });

  await test("large messages through the bridge: in their order among small ones, over the limit refused, a lost body answered", async () => {
    const got = await page.executeAsync((done) => {
      const ipc = window.__CORVANE_IPC__;
      const settle = (p) => p.then(() => "ok", (e) => String(e));
      const big = "x".repeat(32 << 20);
      const over = "y".repeat(64 << 20);
      const order = [];
      const mark = (what) => (r) => {
        order.push(what);
        return r;
      };
      (async () => {
        const all = await Promise.all([
          settle(ipc.invoke("pty_write", { id: 999999, data: big })).then(mark("large")),
          // Answered alike (a rejection takes more turns than a value): the
          // order of answers is the order of dispatch.
          settle(ipc.invoke("pty_write", { id: 999999, data: "small" })).then(mark("small after")),
          settle(ipc.invoke("clipboard_write", { text: over })),
          // A message naming a body that never comes, then the page's word
          // that sending it failed: answered, and those after it go on.
          window.webkit.messageHandlers.corvane.postMessage(JSON.stringify({ upload: "lost-1" })).then((r) => r.error),
          (window.webkit.messageHandlers.corvaneReceived.postMessage("upload-failed lost-1"), settle(ipc.invoke("app_info"))),
        ]);
        // A body not POSTed is refused.
        const get = await fetch("corvane://localhost/__upload__/t-1/0/1").then((r) => `status ${r.status}`, () => "refused");
        const wrapped = JSON.stringify({ cmd: "clipboard_write", args: { text: "" } }).length;
        return { all, order, get, wrapped };
      })().then(done, (e) => done(String(e)));
    });
    assertEqual(
      got.all,
      [
        "pane 999999 not found",
        "pane 999999 not found",
        `message too large (${(64 << 20) + got.wrapped} bytes; at most ${64 << 20})`,
        "the message's body did not reach the window",
        "ok",
      ],
      "answers",
    );
    assertEqual(got.order, ["large", "small after"], "order of dispatch");
    assertEqual(got.get, "refused", "an upload by GET");
    await alive(page);
  });
} finally {
  await app.close();
  await ended(home);
  await removeHome(home);
}

// Each broken window-state file: the window still opens and works, the file
// is replaced by a sound one (0600) at exit.
const stateCases = [
  ["a number where a flag belongs", '{"main":{"maximized":1,"fullscreen":"yes"}}'],
  ["wrong types and absurd sizes", '{"main":{"width":"x","height":null,"x":1e300,"y":-99999999999999999999,"maximized":null}}'],
  ["sizes beyond any screen", '{"main":{"width":4294967295,"height":99999999,"x":0,"y":0}}'],
  ["not an object", "[1,2,3]"],
  ["cut off", '{"main":{"width":'],
  ["nested 100,000 deep", `{"main":{"width":${"[".repeat(100000)}${"]".repeat(100000)}}}`],
  ["a folder", null],
  ["a FIFO", "fifo"],
];
for (const [what, content] of stateCases) {
  await test(`a window-state file with ${what} is ignored`, async () => {
    const h = freshHome();
    const dir = join(h.env.XDG_CONFIG_HOME, "dev.corvane.Corvane");
    const file = join(dir, ".window-state.json");
    mkdirSync(dir, { recursive: true });
    if (content === null) mkdirSync(file);
    else if (content === "fifo") execFileSync("mkfifo", [file]);
    else writeFileSync(file, content);
    const run = await launch({ home: h });
    try {
      await alive(run.page);
      await waitFor(async () => (await call(run.page, "plugin:window|is_visible")).value === true, "the window to show");
    } finally {
      await run.close();
      await ended(h);
      await removeHome(h);
    }
  });
}

await test("the window-state file is written for its owner only", async () => {
  const h = freshHome();
  const run = await launch({ home: h });
  try {
    await alive(run.page);
    await waitFor(async () => (await call(run.page, "plugin:window|is_visible")).value === true, "the window to show");
    // Closed after the script answers: a page that has not yet asked to hear
    // close requests is closed at once, before any answer could come back.
    await run.page.execute(() => void setTimeout(() => window.__CORVANE_IPC__.invoke("plugin:window|close", { label: "main" }), 0));
    await ended(h);
    const file = join(h.env.XDG_CONFIG_HOME, "dev.corvane.Corvane", ".window-state.json");
    const mode = execFileSync("stat", ["-c", "%a", file]).toString().trim();
    assertEqual(mode, "600", "window-state mode");
    const webData = join(h.env.XDG_DATA_HOME, "dev.corvane.Corvane", "EBWebView");
    assertEqual(execFileSync("stat", ["-c", "%a", webData]).toString().trim(), "700", "web view data mode");
  } finally {
    await run.close();
    await ended(h);
    await removeHome(h);
  }
});

finish();
