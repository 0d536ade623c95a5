// A pane's byte channel in the real window: 256 MiB of random bytes from a
// real shell arrive byte-exact and in order while the page acknowledges late,
// so that the host's flow control pauses and resumes throughout.
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, openSync, readFileSync, statSync, writeSync, closeSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, call, finish, freshHome, launch, test, waitFor } from "./lib.mjs";

const home = freshHome();
const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
mkdirSync(data, { recursive: true });
writeFileSync(join(data, "settings.json"), JSON.stringify({ settingsVersion: 3, onboarded: true, lastSeenVersion: "0.2.5", webgl: false }));
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");

// FNV-1a over the bytes, as the page computes it.
function fnv(bytes, h = 0x811c9dc5) {
  for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
  return h;
}

const size = 256 << 20;
const file = join(home.home, "random.bin");
let expected = 0x811c9dc5;
{
  const fd = openSync(file, "w");
  for (let done = 0; done < size; done += 1 << 24) {
    const block = randomBytes(1 << 24);
    expected = fnv(block, expected);
    writeSync(fd, block);
  }
  closeSync(fd);
}

const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;

try {
  await waitFor(async () => (await page.execute(() => window.__corvane_e2e?.getState()?.ready)) === true, "the page", 60000);

  await test("256 MiB of random bytes arrive byte-exact and in order with late acknowledgements", async () => {
    // Started here and polled: one script call may not last minutes.
    await page.execute(
      (file, size) => {
        const done = (v) => (window.__channelResult = v);
        const hub = window.__CORVANE_IPC__;
        // The output starts after this marker; the typed command shows it
        // as \102EGIN, so its echo never matches.
        const begin = "BEGIN-CORVANE-RANDOM\n";
        let pre = "";
        let seen = -1;
        let hash = 0x811c9dc5;
        let tail = "";
        let pane = null;
        let messages = 0;
        let unacked = 0;
        const finishWith = (v) => {
          hub.unregisterChannel(id);
          done(v);
        };
        const ackLater = (bytes) => {
          unacked += bytes;
          setTimeout(() => {
            unacked -= bytes;
            if (pane !== null) void hub.invoke("pty_ack", { id: pane, bytes });
          }, 40);
        };
        const id = hub.registerChannel({
          message: (_index, bytes) => {
            messages++;
            ackLater(bytes.length);
            let from = 0;
            if (seen < 0) {
              for (let i = 0; i < bytes.length; i++) pre += String.fromCharCode(bytes[i]);
              const at = pre.indexOf(begin);
              if (at < 0) return;
              seen = 0;
              from = bytes.length - (pre.length - at - begin.length);
            }
            const take = Math.min(bytes.length - from, size - seen);
            for (let i = from; i < from + take; i++) hash = Math.imul(hash ^ bytes[i], 0x01000193) >>> 0;
            seen += take;
            for (let i = from + take; i < bytes.length; i++) tail += String.fromCharCode(bytes[i]);
            if (seen === size && tail.includes("END-CORVANE-RANDOM"))
              finishWith({ seen, hash: hash >>> 0, tail: tail.slice(0, 40), messages });
          },
          end: () => finishWith({ seen, hash: hash >>> 0, tail, messages, ended: true }),
        });
        hub
          .invoke("pty_spawn", { req: { profileId: "bash", cols: 120, rows: 40 }, onData: `__CHANNEL__:${id}` })
          .then((p) => {
            pane = p;
            const cmd = `stty raw -echo; printf '\\102EGIN-CORVANE-RANDOM\\n'; cat '${file}'; printf 'END-CORVANE-RANDOM'; sleep 30\n`;
            return hub.invoke("pty_write", { id: p, data: cmd });
          })
          .catch((err) => done({ error: String(err) }));
      },
      file,
      size,
    );
    const r = await waitFor(() => page.execute(() => window.__channelResult ?? null), "every byte", 480000, 500);
    assert(!r.error, `spawn: ${r.error}`);
    assert(r.seen === size, `received ${r.seen} of ${size} bytes (${r.messages} messages, ended ${r.ended})`);
    assert(r.hash === expected, `hash ${r.hash} expected ${expected}`);
    assert(r.tail.startsWith("END-CORVANE-RANDOM"), `after the bytes: ${JSON.stringify(r.tail)}`);
  });

  await test("a pane's writes arrive in the order sent, by the socket or as messages", async () => {
    const ptyId = await waitFor(
      () =>
        page.execute(() => {
          const s = window.__corvane_e2e?.getState();
          return s?.focusedPaneId ? (window.__corvane_e2e_terminal?.ptyId(s.focusedPaneId) ?? null) : null;
        }),
      "the shell pane",
      30000,
    );
    // Small writes, one large enough to go as an upload, and binary ones, a
    // few to each turn of the page: the small ones take the socket when no
    // write sent as a message is still on its way.
    const pieces = [];
    for (let i = 0; i < 200; i++) {
      if (i === 50) pieces.push(["large", "L".repeat(300000)]);
      if (i % 40 === 7) pieces.push(["binary", `b${i},`]);
      // Ctrl+Space types a NUL.
      pieces.push(["small", i % 30 === 3 ? `n${i}\0,` : `s${i},`]);
    }
    const expected = pieces.map(([, d]) => d).join("");
    const out = join(home.home, "order.txt");
    // Raw and without echo, so that no byte is cut or answered by the terminal.
    const ready = join(home.home, "order-ready");
    assert((await call(page, "pty_write", { id: ptyId, data: `stty raw -echo; touch ${ready}; head -c ${expected.length} > ${out}; stty sane\n` })).ok, "command");
    await waitFor(() => existsSync(ready), "the reader");
    const quick = await page.executeAsync(
      (id, pieces, done) => {
        const hub = window.__CORVANE_IPC__;
        let quick = 0;
        (async () => {
          for (let i = 0; i < pieces.length; i++) {
            const [kind, data] = pieces[i];
            if (kind === "binary") void hub.invoke("pty_write_binary", { id, data });
            else if (hub.write?.(id, data)) quick++;
            else void hub.invoke("pty_write", { id, data });
            if (i % 5 === 4) await new Promise((r) => setTimeout(r, 1));
          }
        })().then(() => done(quick), (e) => done(String(e)));
      },
      ptyId,
      pieces,
    );
    assert(typeof quick === "number" && quick > 20 && quick < 200, `${quick} writes went by the socket`);
    await waitFor(() => existsSync(out) && statSync(out).size === expected.length, "every byte written", 30000);
    const got = readFileSync(out, "latin1");
    assertEqual(got === expected, true, `the bytes in order (first difference at ${[...got].findIndex((c, i) => c !== expected[i])})`);
  });
} finally {
  await app.close();
  home.remove();
}
finish();
