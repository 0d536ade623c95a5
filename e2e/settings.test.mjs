// Settings reach disk pretty-printed and come back after a restart; closing
// the window writes a change still waiting for its save timer.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, finish, freshHome, launch, programPids, test, waitFor } from "./lib.mjs";

const home = freshHome();
const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
const settingsFile = join(data, "settings.json");
mkdirSync(data, { recursive: true });
writeFileSync(settingsFile, JSON.stringify({ settingsVersion: 3, onboarded: true, lastSeenVersion: "0.2.5", webgl: false }));

const readSettings = () => {
  try {
    return readFileSync(settingsFile, "utf8");
  } catch {
    return "";
  }
};

const ready = (page) =>
  waitFor(() => page.execute(() => window.__corvane_e2e?.getState().ready === true), "the page to be ready");

const ended = () => waitFor(() => programPids(home.home).length === 0, "the program to end");

try {
  await test("a settings change is written pretty-printed and read back after a restart", async () => {
    let app = await launch({ home });
    try {
      await ready(app.page);
      await app.page.execute(() => window.__corvane_e2e.update_settings({ fontSize: 15 }));
      const text = await waitFor(() => (readSettings().includes('"fontSize": 15') ? readSettings() : null), "settings.json");
      assert(text.startsWith("{\n  \""), `not pretty-printed: ${text.slice(0, 40)}`);
    } finally {
      await app.close();
      await ended();
    }
    app = await launch({ home });
    try {
      await ready(app.page);
      const size = await app.page.execute(() => window.__corvane_e2e.getState().settings.fontSize);
      assert(size === 15, `font size after restart: ${size}`);
    } finally {
      await app.close();
      await ended();
    }
  });

  await test("closing the window writes a pending save", async () => {
    const app = await launch({ home });
    try {
      await ready(app.page);
      // The change waits 300 ms for its save; the close request comes first.
      await app.page.execute(() => {
        window.__corvane_e2e.update_settings({ fontSize: 17 });
        void window.__CORVANE_IPC__.invoke("plugin:window|close", { label: "main" });
      });
      await ended();
    } finally {
      await app.close();
    }
    const saved = JSON.parse(readSettings());
    assert(saved.fontSize === 17, `font size on disk: ${saved.fontSize}`);
  });
} finally {
  home.remove();
}
finish();
