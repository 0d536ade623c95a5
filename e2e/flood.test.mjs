// Twelve panes in three tabs flood their terminals at once; once the floods
// end, every pane shows its last line, and each, picked with a real click,
// takes typed keys. Then endless floods: a tab out of sight, picked with a
// real click mid-flood, catches up, and Ctrl+C typed into one of its panes
// stops that flood and gives the prompt back.
import { execFileSync } from "node:child_process";
import { assert, centreOf, finish, freshHome, launch, programPids, seedSettings, test, waitFor, windowOf, xdoKeys, xdoClickAt, xdoType } from "./lib.mjs";

const home = freshHome();
seedSettings(home);
const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;

const TABS = 3;
const PER_TAB = 4;
// Enough per pane that the page falls behind and the host holds the floods
// back: whole lines of "flood-line-<100 + pane>", 15 bytes each.
const FLOOD_LINES = Number(process.env.CORVANE_E2E_FLOOD_LINES ?? 1600000);

const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8", stdio: "pipe" }).trim();
const lines = (id) => page.execute((id) => window.__corvane_e2e_terminal.screen(id), id);
const shows = async (id, needle) => (await lines(id))?.some((l) => l.includes(needle)) ?? false;
const started = (id) =>
  waitFor(
    () => page.execute((id) => (window.__corvane_e2e_terminal.ptyId(id) ? id : null), id),
    "a pane's shell to start",
    30000,
  );
const newPane = (opts) => page.execute((o) => window.__corvane_e2e_terminal.plugins.new_pane(o), opts);

// A real click in the middle of the element.
const clickOn = async (sel, what) => xdoClickAt(await waitFor(() => windowOf(home), "the program's window"), await centreOf(page, sel, what));

try {
  const first = await waitFor(
    () =>
      page.execute(() => {
        const s = window.__corvane_e2e?.getState();
        const id = s?.ready && s.focusedPaneId;
        return id && window.__corvane_e2e_terminal?.ptyId(id) ? id : null;
      }),
    "the first shell pane",
    30000,
  );
  // tabs[t] = the pane ids of tab t.
  const tabs = [];
  for (let t = 0; t < TABS; t++) {
    const lead = t === 0 ? first : await started(await newPane({ where: "tab" }));
    const ids = [lead];
    for (const where of ["right", "down", "down"].slice(0, PER_TAB - 1))
      ids.push(await started(await newPane({ where, targetPaneId: ids[ids.length - 1] })));
    tabs.push(ids);
  }
  const panes = tabs.flat();
  for (const id of panes) await waitFor(() => lines(id).then((l) => l?.some((x) => x.startsWith("$"))), "every prompt", 30000);

  await test("twelve flooding panes each end on their last line", async () => {
    const floods = panes.map((id, i) =>
      page.execute(
        (id, cmd) => window.__corvane_e2e_terminal.plugins.write_to_pane(id, cmd),
        id,
        `yes flood-line-$((${i}+100)) | head -c ${FLOOD_LINES * 15}; echo flood-end-$((${i}+1000))\n`,
      ),
    );
    await Promise.all(floods);
    // Meanwhile the program stays responsive: the state answers.
    const pending = new Set(panes);
    await waitFor(
      async () => {
        for (const [i, id] of panes.entries()) if (pending.has(id) && (await shows(id, `flood-end-${i + 1000}`))) pending.delete(id);
        return pending.size === 0;
      },
      "every pane's last line",
      300000,
      500,
    ).catch(async (err) => {
      for (const [i, id] of panes.entries()) if (pending.has(id)) console.log(`pane ${i}: ${JSON.stringify((await lines(id)).slice(-3))}`);
      throw err;
    });
    // The prompt follows the last line in every pane.
    for (const [i, id] of panes.entries()) {
      const l = (await lines(id)).filter((x) => x.trim());
      const end = l.findIndex((x) => x.includes(`flood-end-${i + 1000}`));
      assert(end >= 0 && l.slice(end + 1).some((x) => x.startsWith("$")), `pane ${i} ends ${JSON.stringify(l.slice(-3))}`);
      // Every line of the flood is whole and the pane's own.
      const flood = l.filter((x) => /^flood-line-/.test(x));
      assert(flood.length > 0 && flood.every((x) => x.trimEnd() === `flood-line-${i + 100}`), `pane ${i} shows ${JSON.stringify(flood.slice(-2))}`);
    }
  });

  await test("every pane, clicked, takes typed keys", async () => {
    for (const [t, ids] of tabs.entries()) {
      const tabId = await page.execute((id) => window.__corvane_e2e.getState().panes[id].tabId, ids[0]);
      await clickOn(`.tab[data-tab-id="${tabId}"]`, `tab ${t + 1}`);
      for (const id of ids) {
        const i = panes.indexOf(id);
        await clickOn(`[data-pane-id="${id}"] .xterm-screen`, `pane ${i}`);
        await waitFor(() => page.execute((id) => window.__corvane_e2e.getState().focusedPaneId === id, id), `pane ${i} to take the focus`);
        await xdoType(home, `echo took-$((${i}+2000))`);
        await xdoKeys(home, "Return");
        await waitFor(() => shows(id, `took-${i + 2000}`), `pane ${i} to answer the typed command`, 20000);
        for (const other of panes) if (other !== id) assert(!(await shows(other, `took-${i + 2000}`)), `pane ${i}'s keys reached another pane`);
      }
    }
  });
  await test("a tab picked mid-flood catches up, and Ctrl+C in its pane gives the prompt back", async () => {
    const tabOf = (id) => page.execute((id) => window.__corvane_e2e.getState().panes[id].tabId, id);
    await clickOn(`.tab[data-tab-id="${await tabOf(tabs[0][0])}"]`, "tab 1");
    const endless = panes.map((id, i) =>
      page.execute((id, cmd) => window.__corvane_e2e_terminal.plugins.write_to_pane(id, cmd), id, `clear; yes endless-$((${i}+100))\n`),
    );
    await Promise.all(endless);
    // Every pane floods; those out of sight fall behind and are held back.
    for (const [i, id] of panes.entries()) await waitFor(() => shows(id, `endless-${i + 100}`), `pane ${i} flooding`, 60000, 200);
    const received = () => page.execute(() => window.__corvane_e2e_terminal.bytes_received());
    const before = await received();
    await waitFor(async () => (await received()) > before + 64e6, "the floods to go on", 120000, 500);

    const [id] = tabs[2];
    const i = panes.indexOf(id);
    await clickOn(`.tab[data-tab-id="${await tabOf(id)}"]`, "tab 3");
    await clickOn(`[data-pane-id="${id}"] .xterm-screen`, `pane ${i}`);
    await waitFor(() => page.execute((id) => window.__corvane_e2e.getState().focusedPaneId === id, id), `pane ${i} to take the focus`);
    await xdoKeys(home, "ctrl+c");
    await waitFor(
      async () => {
        const l = (await lines(id)).filter((x) => x.trim());
        return l.length > 0 && l[l.length - 1].startsWith("$") ? l : null;
      },
      `pane ${i}'s prompt after Ctrl+C`,
      60000,
      200,
    ).catch(async (err) => {
      console.log(`pane ${i}: ${JSON.stringify((await lines(id)).slice(-3))}`);
      throw err;
    });
    await xdoType(home, `echo stopped-$((${i}+3000))`);
    await xdoKeys(home, "Return");
    await waitFor(() => shows(id, `stopped-${i + 3000}`), `pane ${i} to answer after the flood`, 20000);
    // The other floods go on, each in its own pane.
    for (const [k, other] of panes.entries()) if (other !== id) assert(!(await shows(other, `stopped-${i + 3000}`)), `pane ${i}'s keys reached pane ${k}`);
    for (const other of panes) if (other !== id) await page.execute((id) => window.__corvane_e2e_terminal.plugins.write_to_pane(id, "\x03"), other);
  });
} finally {
  await app.close();
  await waitFor(() => programPids(home.home).length === 0, "the program to end").catch(() => undefined);
  home.remove();
}
finish();
