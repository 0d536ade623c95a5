// Spaces, tabs and split panes driven by the keyboard in the real window, the
// layout kept across a restart, and the command palette.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, call, centreOf, finish, freshHome, launch, programPids, scratchDir, test, waitFor, windowOf, xdoClickAt } from "./lib.mjs";

// The layout as the user sees it: spaces with their tabs' split trees, the
// active space and how many pane frames are drawn.
const layout = (page) =>
  page.execute(() => {
    if (!window.__corvane_e2e) return null;
    const s = window.__corvane_e2e.getState();
    const shape = (n) => (n.type === "leaf" ? "pane" : `${n.dir}(${n.ratio.toFixed(2)} ${shape(n.a)} ${shape(n.b)})`);
    const tab = s.tabs.find((t) => t.id === s.spaces.find((sp) => sp.id === s.activeSpaceId)?.activeTabId);
    return {
      ready: s.ready,
      spaces: s.spaces.map((sp) => ({
        name: sp.name,
        path: sp.path,
        tabs: s.tabs.filter((t) => t.spaceId === sp.id).map((t) => shape(t.root)),
      })),
      active: s.spaces.find((sp) => sp.id === s.activeSpaceId)?.name ?? null,
      activeTab: tab ? s.tabs.indexOf(tab) : -1,
      panes: Object.keys(s.panes).length,
      frames: document.querySelectorAll(".pane-frame").length,
      palette: s.ui.palette,
    };
  });

const press = async (page, ...keys) => {
  await page.keys(keys);
};

const until = (page, check, what) =>
  waitFor(async () => {
    const l = await layout(page);
    return l && check(l) ? l : null;
  }, what);

const quit = async (app, home) => {
  await app.page.executeAsync((done) => window.__corvane_e2e.flush_stores().then(() => done()));
  await app.close();
  await waitFor(() => programPids(home.home).length === 0, "the program to end");
};

const home = freshHome();
// Outside the home folder, so that it does not open in the Home space.
const project = join(scratchDir("corvane-e2e-space-"), "project");
mkdirSync(project);
// A user past the first-run dialog, which holds every shortcut while open.
const data = join(home.env.XDG_CONFIG_HOME, "Corvane");
mkdirSync(data, { recursive: true });
writeFileSync(join(data, "settings.json"), JSON.stringify({ settingsVersion: 3, onboarded: true, lastSeenVersion: "0.2.5" }));
let app = await launch({ home });
let saved;
try {
  const { page } = app;
  await until(page, (l) => l.ready && l.frames === 1, "the first shell tab");

  await test("shortcuts split a pane right and down and close it", async () => {
    await press(page, "Control", "Shift", "d");
    let l = await until(page, (x) => x.frames === 2, "a split to the right");
    assertEqual(l.spaces[0].tabs, ["row(0.50 pane pane)"], "after Ctrl+Shift+D");
    await press(page, "Control", "Shift", "e");
    l = await until(page, (x) => x.frames === 3, "a split downwards");
    assertEqual(l.spaces[0].tabs, ["row(0.50 pane col(0.50 pane pane))"], "after Ctrl+Shift+E");
    await press(page, "Alt", "Shift", "ArrowLeft");
    l = await until(page, (x) => x.spaces[0].tabs[0].startsWith("row(0.54"), "the divider to move");
    await press(page, "Control", "Shift", "w");
    l = await until(page, (x) => x.frames === 2, "the pane to close");
    assertEqual(l.spaces[0].tabs, ["row(0.54 pane pane)"], "after Ctrl+Shift+W");
    assertEqual(l.panes, 2, "panes");
  });

  await test("a new tab and a new space appear", async () => {
    await press(page, "Control", "Shift", "t");
    let l = await until(page, (x) => x.spaces[0].tabs.length === 2, "a second tab");
    assertEqual([l.activeTab, l.frames], [1, 1], "the new tab is shown");
    // A folder opened from outside (a second launch) becomes a space of its own.
    const sent = await call(page, "e2e_emit", { event: "open-request", payload: { cwd: project, agent: null } });
    assert(sent.ok, JSON.stringify(sent));
    l = await until(page, (x) => x.spaces.length === 2, "a second space");
    assertEqual([l.active, l.spaces[1].path, l.spaces[1].tabs], ["project", project, ["pane"]], "the new space");
    await press(page, "Control", "PageUp");
    l = await until(page, (x) => x.active === "Home", "the first space again");
    saved = l.spaces;
  });

  await test("the palette runs a command found by typing", async () => {
    await press(page, "Control", "Shift", "p");
    await until(page, (x) => x.palette, "the palette");
    const field = await page.$('input[aria-label="Search agents, spaces and commands"]');
    await waitFor(() => field.isFocused(), "the search field to take the focus");
    await field.addValue("split down");
    const first = await page.$(".palette-row.selected .palette-label");
    await waitFor(async () => (await first.getText()) === "Split down", "Split down on top");
    await press(page, "Enter");
    const l = await until(page, (x) => !x.palette && x.frames === 2, "the split from the palette");
    assertEqual(l.spaces[0].tabs[l.activeTab], "col(0.50 pane pane)", "the split tab");
    saved = l.spaces;
  });

  await test("a space's menu starts with its first entry when no agent is installed", async () => {
    const win = await waitFor(() => windowOf(home), "the program's window");
    xdoClickAt(win, await centreOf(page, ".space-row .space-name", "the project's row", "project"), 3);
    const menu = await waitFor(
      () =>
        page.execute(() => {
          const m = document.querySelector(".context-menu");
          if (!m) return null;
          const kids = [...m.children];
          return {
            entries: kids.map((k) => (k.classList.contains("menu-sep") ? "|" : k.querySelector(".menu-label")?.textContent)),
            firstAt: Math.round(kids[0].getBoundingClientRect().top - m.getBoundingClientRect().top),
          };
        }),
      "the space's menu",
    );
    assertEqual(menu.entries, ["Pin to top", "Fold agents", "Rename…", "|", "Reveal in file manager", "Open in editor", "|", "Remove space"], "the entries");
    assert(menu.firstAt <= 6, `a blank band of ${menu.firstAt} px above the first entry`);
    await press(page, "Escape");
    await waitFor(() => page.execute(() => !document.querySelector(".context-menu")), "the menu closed");
  });

  await test("a long Arabic folder name keeps its first letters, cut at its own end", async () => {
    const name = "مشروع-تجريبي-عربي-طويل-جدا-للاختبار-والعرض-في-الشريط";
    const dir = join(scratchDir("corvane-e2e-space-"), name);
    mkdirSync(dir);
    const sent = await call(page, "e2e_emit", { event: "open-request", payload: { cwd: dir, agent: null } });
    assert(sent.ok, JSON.stringify(sent));
    const l = await until(page, (x) => x.active === name, "the Arabic space");
    saved = l.spaces;
    // Where the name is cut: its first letter drawn inside the box, its last
    // one not drawn (a letter under the ellipsis has no width).
    const cut = await page.execute((name) => {
      const look = (el) => {
        if (!el) return null;
        const text = el.firstChild;
        const box = el.getBoundingClientRect();
        const at = (i) => {
          const r = document.createRange();
          r.setStart(text, i);
          r.setEnd(text, i + 1);
          return r.getBoundingClientRect();
        };
        const first = at(0), last = at(text.length - 1);
        const inside = (r) => r.width > 0.5 && r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
        return { cut: el.scrollWidth > el.clientWidth, firstShown: inside(first), lastShown: inside(last) };
      };
      const find = (sel) => [...document.querySelectorAll(sel)].find((e) => e.textContent === name);
      return { row: look(find(".space-row .space-name")), switcher: look(find(".switcher-name")) };
    }, name);
    const whole = { cut: true, firstShown: true, lastShown: false };
    assertEqual(cut, { row: whole, switcher: whole }, "the name in the sidebar and the switcher");
    // Back to the first space, as the restart expects it.
    await press(page, "Control", "PageDown");
    await until(page, (x) => x.active === "Home", "the first space again");
  });

  await test("twelve panes in an 800×600 window keep their buttons: the others fold into each pane's menu", async () => {
    const win = await waitFor(() => windowOf(home), "the program's window");
    const size = await page.execute(() => [window.outerWidth, window.outerHeight]);
    execFileSync("xdotool", ["windowsize", "--sync", win, "800", "600"]);
    try {
      await waitFor(() => page.execute(() => innerWidth === 800 && innerHeight === 600), "the window at 800×600");
      // Four columns of three: the first pane split to the right, then each
      // column split down.
      const before = (await layout(page)).panes;
      const ids = await page.execute(() => {
        const { plugins } = window.__corvane_e2e_terminal;
        const split = (id, where) => plugins.new_pane({ where, targetPaneId: id });
        const a = plugins.new_pane({ where: "tab" });
        const c = split(a, "right");
        const b = split(a, "right");
        const d = split(c, "right");
        return [a, b, c, d].flatMap((top) => {
          const mid = split(top, "down");
          return [top, mid, split(mid, "down")];
        });
      });
      await until(page, (x) => x.panes === before + 12 && x.frames === 12, "twelve panes");
      const headers = () =>
        page.execute(() =>
          [...document.querySelectorAll(".pane-frame")].map((f) => {
            const p = f.getBoundingClientRect();
            const shown = [...f.querySelectorAll(".pane-header button")].filter((b) => b.getClientRects().length > 0);
            return {
              width: Math.round(p.width),
              buttons: shown.map((b) => b.getAttribute("aria-label")),
              outside: shown.filter((b) => {
                const r = b.getBoundingClientRect();
                return r.left < p.left - 0.5 || r.right > p.right + 0.5;
              }).length,
            };
          }),
        );
      const seen = await waitFor(async () => {
        const h = await headers();
        return h.every((x) => x.width < 220) ? h : null;
      }, "the narrow panes laid out");
      assertEqual(
        seen.map((x) => [x.buttons, x.outside]),
        seen.map(() => [["Pane actions", "Close pane"], 0]),
        `each pane's buttons (${seen.map((x) => x.width).join(", ")} px wide)`,
      );
      // The menu of a pane's folded buttons, with a real click; its Close
      // pane closes that pane.
      const target = ids[4];
      xdoClickAt(win, await centreOf(page, `.pane-frame[data-pane-id="${target}"] .pane-more`), 1);
      const entries = await waitFor(
        async () => {
          const labels = await page.execute(() => [...document.querySelectorAll(".context-menu .menu-label")].map((e) => e.textContent));
          return labels.length ? labels : null;
        },
        "the pane's menu",
      );
      assertEqual(entries, ["Split right", "Split down", "Maximize pane", "Close pane"], "the folded buttons");
      xdoClickAt(win, await centreOf(page, ".context-menu .menu-label", "Close pane in the menu", "Close pane"), 1);
      await until(page, (x) => x.frames === 11, "the pane closed");
      assert(await page.execute((id) => !window.__corvane_e2e.getState().panes[id], target), "the pane chosen is the one closed");
      xdoClickAt(win, await centreOf(page, ".tab.active .tab-close"), 1);
      await until(page, (x) => x.panes === before, "the tab closed");
    } finally {
      execFileSync("xdotool", ["windowsize", "--sync", win, String(size[0]), String(size[1])]);
    }
  });
} finally {
  await quit(app, home);
}

try {
  app = await launch({ home });
  await test("the layout is the same after a restart", async () => {
    const l = await until(app.page, (x) => x.ready && x.frames > 0, "the restored layout");
    assertEqual(l.spaces, saved, "spaces, tabs and splits");
    assertEqual(l.active, "Home", "active space");
  });
} finally {
  await app.close();
  home.remove();
}
finish();
