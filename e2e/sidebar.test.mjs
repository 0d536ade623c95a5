// The sidebar, Inbox and Overview in the real window: two spaces with fake
// agents in different states, their dots and counts, pinning by dragging with
// the real mouse (kept across a restart), the hover preview of an agent's
// screen, and the Inbox and Overview driven by real keys.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, call, finish, freshHome, launch, makeChangedRepo, programPids, removeHome, scratchDir, test, waitFor, windowOf, writeSettings } from "./lib.mjs";

function xdotool(...args) {
  return execFileSync("xdotool", args, { stdio: "pipe" }).toString().trim();
}

const home = freshHome();
const projects = scratchDir("corvane-e2e-spaces-");
const alpha = join(projects, "alpha");
const beta = join(projects, "beta");
mkdirSync(alpha);
mkdirSync(beta);
// A stand-in agent: says who it is, then shows a question, work under way or
// a finished task as it is told, and echoes anything else. An answer that is
// neither yes nor no is asked again, as a real program does: an answered
// question is no longer one.
const agent = join(projects, "fake-agent.sh");
writeFileSync(
  agent,
  `echo "fake agent in $(basename "$PWD")"
asking=
while read -r line; do
  case "$line" in
    ask) asking=1; echo "Do you want to proceed? (y/n)" ;;
    work) asking=; echo "⠋ Reading the tests (esc to interrupt)" ;;
    finish) asking=; printf '\\033[2J\\033[H'; echo "All set." ;;
    *) echo "got: $line"; if [ -n "$asking" ]; then echo "Do you want to proceed? (y/n)"; fi ;;
  esac
done
`,
);
writeSettings(home, { customAgents: [{ id: "fake", name: "Fake Agent", command: `sh ${agent}` }] });
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");

const state = (page) => page.execute(() => window.__corvane_e2e?.getState() ?? null);

const spaceId = async (page, name) => (await state(page)).spaces.find((s) => s.name === name)?.id;

const programWindow = () => windowOf(home);

async function realKeys(win, keys) {
  xdotool("windowfocus", "--sync", win);
  xdotool("key", "--clearmodifiers", keys);
}

// The centre of the first element matching the selector, in page pixels.
async function centre(page, selector, dx = 0) {
  const r = await page.execute((sel) => {
    const el = document.querySelector(sel);
    if (!el) return null;
    const b = el.getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2, w: b.width };
  }, selector);
  assert(r, `no element ${selector}`);
  return { x: Math.round(r.x + dx * r.w), y: Math.round(r.y) };
}

// A press, a move in steps and a release with the real mouse.
async function drag(win, from, to) {
  xdotool("mousemove", "--window", win, String(from.x), String(from.y));
  xdotool("mousedown", "1");
  for (let i = 1; i <= 6; i++) {
    const x = Math.round(from.x + ((to.x - from.x) * i) / 6);
    const y = Math.round(from.y + ((to.y - from.y) * i) / 6);
    xdotool("mousemove", "--window", win, String(x), String(y));
    await new Promise((r) => setTimeout(r, 30));
  }
  xdotool("mouseup", "1");
}

// Opens an agent pane in a space and waits for its process.
async function startAgent(page, space) {
  const id = await page.execute(
    (spaceId) => window.__corvane_e2e_terminal.plugins.new_pane({ spaceId, agentId: "fake", where: "tab" }),
    space,
  );
  await waitFor(() => page.execute((id) => window.__corvane_e2e.getState().panes[id]?.ptyId !== undefined, id), "the agent to start");
  return id;
}

// The centre of a space row's name in the list.
async function rowName(page, name) {
  const i = await page.execute(
    (name) => [...document.querySelectorAll(".space-row")].findIndex((r) => r.querySelector(".space-name")?.textContent === name),
    name,
  );
  assert(i >= 0, `no row for ${name}`);
  return centre(page, `.space-row:nth-child(${i + 1}) .space-name`);
}

const spacesOrder = (s) => s.spaces.map((sp) => `${sp.pinned ? "pinned " : ""}${sp.name}`);

let app = await launch({ home, env: { SHELL: "/bin/bash" } });
let saved = null;
const ids = {};
try {
  const { page } = app;
  await waitFor(async () => (await state(page))?.ready && (await page.$$(".pane-frame")).length === 1, "the first shell tab");
  const win = await waitFor(programWindow, "the program's window");

  await test("two spaces of agents show their dots and counts in the sidebar; a short press is a click", async () => {
    for (const path of [alpha, beta]) {
      const sent = await call(page, "e2e_emit", { event: "open-request", payload: { cwd: path, agent: null } });
      assert(sent.ok, JSON.stringify(sent));
    }
    await waitFor(async () => (await state(page)).spaces.length === 3, "the two project spaces");
    ids.waiting = await startAgent(page, await spaceId(page, "alpha"));
    ids.working = await startAgent(page, await spaceId(page, "alpha"));
    ids.done = await startAgent(page, await spaceId(page, "beta"));
    const tell = (id, text) => page.execute((id, text) => window.__corvane_e2e_terminal.plugins.type_into_pane(id, text), id, text);
    const stateOf = (id) => page.execute((id) => window.__corvane_e2e.getState().panes[id]?.state, id);
    await tell(ids.waiting, "ask\r");
    await tell(ids.working, "work\r");
    await tell(ids.done, "work\r");
    await waitFor(async () => (await stateOf(ids.done)) === "working", "beta's agent at work");
    // A short press with less than 5 px of movement is a click: Home becomes
    // active, so beta's agent is not on screen when it finishes.
    const home = await rowName(page, "Home");
    await drag(win, home, { x: home.x + 2, y: home.y + 1 });
    await waitFor(async () => (await state(page)).activeSpaceId === (await spaceId(page, "Home")), "Home to be active after a click");
    assertEqual(spacesOrder(await state(page)), ["Home", "alpha", "beta"], "no space moved");
    await tell(ids.done, "finish\r");
    for (const [id, st] of [[ids.waiting, "needs_you"], [ids.working, "working"], [ids.done, "done"]]) {
      await waitFor(async () => (await stateOf(id)) === st, `an agent to be ${st}`);
    }
    const seen = await waitFor(
      () =>
        page.execute(() => {
          const row = (name) => [...document.querySelectorAll(".space-row")].find((r) => r.querySelector(".space-name")?.textContent === name);
          const trail = (name) => row(name)?.querySelector(".space-trail")?.textContent ?? null;
          const agents = [...document.querySelectorAll(".agent-row")].map((r) => ({
            id: r.dataset.paneId,
            dot: [...(r.querySelector(".st")?.classList ?? [])].filter((c) => c.startsWith("st-")).join(),
            line: r.querySelector(".agent-line")?.textContent,
            age: r.querySelector(".age")?.textContent,
          }));
          const tool = (label) => [...document.querySelectorAll(".tool-row")].find((b) => b.querySelector(".tool-label")?.textContent === label);
          return {
            alpha: trail("alpha"),
            beta: trail("beta"),
            home: trail("Home"),
            agents,
            inbox: tool("Inbox")?.querySelector(".count-badge.attention")?.textContent ?? null,
            overview: tool("Overview")?.querySelector(".tool-count")?.textContent ?? null,
            pinnedHint: document.querySelector(".pinned-hint")?.textContent ?? null,
          };
        }),
      "the sidebar rows",
    );
    assertEqual([seen.alpha, seen.beta, seen.home], ["1", "1", "1"], "space trails (waiting badge, agent count, shell count)");
    const byId = Object.fromEntries(seen.agents.map((a) => [a.id, a]));
    assertEqual(
      [byId[ids.waiting], byId[ids.working], byId[ids.done]],
      [
        { id: ids.waiting, dot: "st-needs_you", line: "Waiting for your input", age: "<1m" },
        { id: ids.working, dot: "st-working", line: "Reading the tests", age: "<1m" },
        { id: ids.done, dot: "st-done", line: "All set.", age: "<1m" },
      ],
      "agent rows",
    );
    assertEqual([seen.inbox, seen.overview], ["1", "3"], "tool counts");
    assertEqual(seen.pinnedHint, "Drag a space here to pin it", "the empty pinned grid with three spaces");
  });

  await test("dragging a space onto the pinned grid pins it", async () => {
    await drag(win, await rowName(page, "beta"), await centre(page, ".pinned-grid"));
    let s = await waitFor(async () => {
      const st = await state(page);
      return st.spaces.some((sp) => sp.pinned) ? st : null;
    }, "beta to be pinned");
    assertEqual(spacesOrder(s), ["pinned beta", "Home", "alpha"], "beta pinned first");

    // A list row dropped on the left half of a pinned tile lands before it.
    await drag(win, await rowName(page, "alpha"), await centre(page, ".space-tile", -0.3));
    s = await waitFor(async () => {
      const st = await state(page);
      return st.spaces.filter((sp) => sp.pinned).length === 2 ? st : null;
    }, "alpha to be pinned");
    assertEqual(spacesOrder(s), ["pinned alpha", "pinned beta", "Home"], "alpha before beta");
    const tiles = await page.execute(() => [...document.querySelectorAll(".pinned-grid .space-tile .tile-name")].map((t) => t.textContent));
    assertEqual(tiles, ["alpha", "beta"], "tiles in order");
    assert(!(await page.execute(() => document.body.classList.contains("dragging-space"))), "the drag ended");
    saved = spacesOrder(s);
  });

  // A press and release where the pointer is.
  const click = (at) => {
    xdotool("mousemove", "--window", win, String(at.x), String(at.y));
    xdotool("click", "1");
  };

  await test("resting on an agent row shows its current screen", async () => {
    // alpha is pinned: its agents show under the grid once it is active.
    click(await centre(page, ".pinned-grid .space-tile"));
    await waitFor(async () => (await state(page)).activeSpaceId === (await spaceId(page, "alpha")), "alpha to be active");
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.type_into_pane(id, "peek-one\r"), ids.waiting);
    const row = await centre(page, `.agent-row[data-pane-id="${ids.waiting}"]`);
    xdotool("mousemove", "--window", win, String(row.x), String(row.y));
    const text = await waitFor(async () => {
      const t = await page.execute(() => document.querySelector(".peek .card-screen")?.textContent ?? null);
      return t && t.includes("got: peek-one") ? t : null;
    }, "the preview with the agent's screen");
    assert(text.includes("fake agent in alpha"), `preview: ${text}`);
    // Live: new output shows while the preview stays open.
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.type_into_pane(id, "peek-two\r"), ids.waiting);
    await waitFor(
      () => page.execute(() => document.querySelector(".peek .card-screen")?.textContent.includes("got: peek-two")),
      "the preview to follow the screen",
    );
    xdotool("mousemove", "--window", win, "800", "500");
    await waitFor(() => page.execute(() => !document.querySelector(".peek")), "the preview to close");
  });

  await test("Ctrl+Shift+A lists the waiting agent first and Enter reveals it in its space", async () => {
    // Start from the shell in Home, with the keyboard in its terminal.
    click(await rowName(page, "Home"));
    await waitFor(async () => (await state(page)).activeSpaceId === (await spaceId(page, "Home")), "Home to be active");
    const shell = (await state(page)).focusedPaneId;
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.focus_terminal(id), shell);
    await realKeys(win, "ctrl+shift+a");
    const first = await waitFor(
      () => page.execute(() => document.querySelector('aside[aria-label="Inbox"] .inbox-row')?.dataset.paneId ?? null),
      "the Inbox",
    );
    assertEqual(first, ids.waiting, "first row");
    const rows = await page.execute(() => [...document.querySelectorAll(".inbox-row")].map((r) => r.dataset.paneId));
    assertEqual(rows, [ids.waiting, ids.done, ids.working], "needs you, done, then working");
    await realKeys(win, "Return");
    const s = await waitFor(async () => {
      const st = await state(page);
      return st.focusedPaneId === ids.waiting ? st : null;
    }, "the waiting agent to be revealed");
    const space = s.spaces.find((sp) => sp.id === s.activeSpaceId);
    assertEqual([space.name, space.activeTabId], ["alpha", s.panes[ids.waiting].tabId], "its space and tab");
    const typing = await waitFor(
      () => page.execute(() => document.activeElement?.closest(".pane-frame.focused") !== null && document.activeElement?.classList.contains("xterm-helper-textarea")),
      "the keyboard in its terminal",
    );
    assert(typing, "focus");
    assert(await page.$('aside[aria-label="Inbox"]').then((e) => e.isExisting()), "the Inbox stays open");
    await realKeys(win, "ctrl+shift+a");
    await waitFor(async () => !(await state(page)).ui.inbox, "the Inbox to close");
  });

  await test("Ctrl+Shift+M shows a card per agent; Escape closes it with the keyboard back in the terminal", async () => {
    await realKeys(win, "ctrl+shift+m");
    const cards = await waitFor(
      () => page.execute(() => {
        const d = document.querySelector('[role="dialog"][aria-label="Agent overview"]');
        return d ? [...d.querySelectorAll(".ov-card")].map((c) => ({ id: c.dataset.paneId, screen: c.querySelector(".ov-screen").textContent })) : null;
      }),
      "the Overview",
    );
    assertEqual(cards.map((c) => c.id), [ids.waiting, ids.working, ids.done], "cards: needs you, working, done");
    assert(cards[0].screen.includes("got: peek-two"), `the waiting agent's screen: ${cards[0].screen}`);
    assertEqual(cards[2].screen, "All set.", "the done agent's cleared screen");
    await realKeys(win, "Escape");
    await waitFor(() => page.execute(() => !document.querySelector('[aria-label="Agent overview"]')), "the Overview to close");
    const focus = await waitFor(
      () =>
        page.execute(() => {
          const el = document.activeElement;
          return el?.classList.contains("xterm-helper-textarea") ? el.closest(".pane-frame")?.className ?? "" : null;
        }),
      "the keyboard back in the terminal",
    );
    assert(focus.includes("focused"), `focus went to ${focus}`);
  });
} finally {
  await app.page.executeAsync((done) => window.__corvane_e2e.flush_stores().then(() => done()));
  await app.close();
  await waitFor(() => programPids(home.home).length === 0, "the program to end");
}

try {
  app = await launch({ home, env: { SHELL: "/bin/bash" } });
  await test("the pinned order is the same after a restart", async () => {
    const s = await waitFor(async () => {
      const st = await state(app.page);
      return st?.ready ? st : null;
    }, "the restored layout");
    assertEqual(spacesOrder(s), saved, "spaces");
    const tiles = await waitFor(
      () => app.page.execute(() => {
        const t = [...document.querySelectorAll(".pinned-grid .space-tile .tile-name")].map((x) => x.textContent);
        return t.length ? t : null;
      }),
      "the pinned tiles",
    );
    assertEqual(tiles, ["alpha", "beta"], "tiles");
  });
} finally {
  await app.close();
  await removeHome(home);
}

// A repository and a plain folder as spaces, driven with the real mouse: the
// repository's branch, icon and changes wherever spaces show, its worktree
// entries, the Pin and fold buttons, dropping a pinned tile below the list, and
// a tab strip with more tabs than fit.
const home2 = freshHome();
const projects2 = scratchDir("corvane-e2e-repo-");
const gamma = join(projects2, "gamma");
const delta = join(projects2, "delta");
makeChangedRepo(gamma, "feature-x");
mkdirSync(delta);
const agent2 = join(projects2, "fake-agent.sh");
writeFileSync(agent2, 'echo "fake agent"\nwhile read -r line; do echo "got: $line"; done\n');
writeSettings(home2, { customAgents: [{ id: "fake", name: "Fake Agent", command: `sh ${agent2}` }] });
writeFileSync(join(home2.home, ".bashrc"), "PS1='$ '\n");

try {
  app = await launch({ home: home2, env: { SHELL: "/bin/bash" } });
  const { page } = app;
  await waitFor(async () => (await state(page))?.ready && (await page.$$(".pane-frame")).length === 1, "the first shell tab");
  const win = await waitFor(() => windowOf(home2), "the program's window");
  for (const path of [gamma, delta]) {
    const sent = await call(page, "e2e_emit", { event: "open-request", payload: { cwd: path, agent: null } });
    assert(sent.ok, JSON.stringify(sent));
  }
  await waitFor(async () => (await state(page)).spaces.length === 3, "the two project spaces");
  const deltaAgent = await startAgent(page, await spaceId(page, "delta"));
  const click = (at, button = "1") => {
    xdotool("mousemove", "--window", win, String(at.x), String(at.y));
    xdotool("click", button);
  };
  const activeName = async () => {
    const s = await state(page);
    return s.spaces.find((sp) => sp.id === s.activeSpaceId)?.name;
  };
  const rowOf = (name, inner) =>
    page.execute(
      (name, inner) => {
        const rows = [...document.querySelectorAll(".space-row")];
        const i = rows.findIndex((r) => r.querySelector(".space-name")?.textContent === name);
        return i < 0 ? null : `.space-row:nth-child(${i + 1}) ${inner}`;
      },
      name,
      inner,
    );

  await test("a repository space shows its branch, icon and changed files in the sidebar, switcher and menu", async () => {
    click(await rowName(page, "gamma"));
    await waitFor(async () => (await activeName()) === "gamma", "gamma to be active");
    const seen = await waitFor(
      () =>
        page.execute(() => {
          const row = (name) => [...document.querySelectorAll(".space-row")].find((r) => r.querySelector(".space-name")?.textContent === name);
          const icon = (el) =>
            [...(el?.querySelectorAll(".space-head > svg") ?? [])].flatMap((svg) => [...svg.classList]).find((c) => c.startsWith("lucide-folder")) ?? null;
          const changes = [...document.querySelectorAll(".tool-row")].find((b) => b.querySelector(".tool-label")?.textContent === "Changes");
          const v = {
            branch: row("gamma")?.querySelector(".space-branch")?.textContent ?? null,
            gammaIcon: icon(row("gamma")),
            deltaIcon: icon(row("delta")),
            deltaBranch: row("delta")?.querySelector(".space-branch")?.textContent ?? null,
            switcher: document.querySelector(".switcher-branch")?.textContent ?? null,
            changes: changes?.querySelector(".tool-count")?.textContent ?? null,
          };
          return v.branch && v.switcher && v.changes ? v : null;
        }),
      "the repository's branch in the sidebar",
    );
    assertEqual(
      seen,
      { branch: "feature-x", gammaIcon: "lucide-folder-git-2", deltaIcon: "lucide-folder", deltaBranch: null, switcher: "feature-x", changes: "1" },
      "what the sidebar and switcher show",
    );
    click(await rowName(page, "gamma"), "3");
    const items = await waitFor(
      () => page.execute(() => [...document.querySelectorAll(".context-menu .menu-item")].map((b) => b.textContent)),
      "the space menu",
    );
    assert(items.includes("New Fake Agent in worktree…"), `menu: ${items}`);
    assert(items.includes("Reveal in file manager"), `menu: ${items}`);
    xdotool("key", "Escape");
    await waitFor(() => page.execute(() => !document.querySelector(".context-menu")), "the menu to close");
  });

  await test("a row's Pin button and fold chevron do only that", async () => {
    click(await rowName(page, "Home"));
    await waitFor(async () => (await activeName()) === "Home", "Home to be active");
    const pin = await centre(page, await rowOf("gamma", '.row-btn[aria-label="Pin to top"]'));
    click(pin);
    await waitFor(async () => (await state(page)).spaces.find((sp) => sp.name === "gamma")?.pinned, "gamma to be pinned");
    assertEqual(await activeName(), "Home", "the active space after Pin");
    const fold = await centre(page, await rowOf("delta", ".chevron"));
    click(fold);
    await waitFor(async () => (await state(page)).spaces.find((sp) => sp.name === "delta")?.collapsed, "delta folded");
    assertEqual(await activeName(), "Home", "the active space after folding");
    click(await centre(page, await rowOf("delta", ".chevron")));
    await waitFor(async () => !(await state(page)).spaces.find((sp) => sp.name === "delta")?.collapsed, "delta unfolded");
    assertEqual(await activeName(), "Home", "the active space after unfolding");
    assert(await page.$(`.agent-row[data-pane-id="${deltaAgent}"]`).then((e) => e.isExisting()), "delta's agent row shows again");
    // The pinned tile names the branch in its tooltip.
    const tile = await centre(page, ".pinned-grid .space-tile");
    xdotool("mousemove", "--window", win, String(tile.x), String(tile.y));
    const tip = await waitFor(() => page.execute(() => document.querySelector(".tooltip")?.textContent ?? null), "the tile's tooltip");
    assertEqual(tip, "gamma · feature-x", "tooltip");
  });

  await test("a pinned tile dropped on the list's empty area goes to its end, leaving no selection or tooltip", async () => {
    const from = await centre(page, ".pinned-grid .space-tile");
    const rows = await page.execute(() => {
      const list = document.querySelector(".space-list").getBoundingClientRect();
      const last = [...document.querySelectorAll(".space-list > .space-row")].at(-1).getBoundingClientRect();
      return { x: Math.round(list.left + list.width / 2), y: Math.round(last.bottom + 12), bottom: list.bottom };
    });
    xdotool("mousemove", "--window", win, String(from.x), String(from.y));
    xdotool("mousedown", "1");
    // Rest over a row's button on the way, as long as a tooltip takes to
    // show, then wander over the terminal and back.
    const button = await rowOf("delta", '.row-btn[aria-label="Pin to top"]');
    const over = await centre(page, button);
    await page.execute((sel) => {
      window.__e2e_over = 0;
      document.querySelector(sel).addEventListener("mouseover", () => window.__e2e_over++);
    }, button);
    for (const at of [{ x: from.x + 3, y: from.y + 8 }, over]) xdotool("mousemove", "--window", win, String(at.x), String(at.y));
    // The page has had the pointer over the button, and then a page timer
    // longer than a tooltip's wait, set after any tooltip's own, has fired.
    await waitFor(() => page.execute(() => window.__e2e_over > 0), "the pointer over the button");
    await page.executeAsync((done) => setTimeout(done, 1000));
    for (const dx of [150, 300, 450, 300, 150, 0]) {
      xdotool("mousemove", "--window", win, String(over.x + dx), String(over.y - dx / 3));
      await new Promise((r) => setTimeout(r, 30));
    }
    const during = await page.execute(() => ({ selection: window.getSelection()?.toString() ?? "", tooltip: document.querySelector(".tooltip")?.textContent ?? null }));
    assertEqual(during, { selection: "", tooltip: null }, "while dragging");
    assert(rows.bottom > rows.y + 6, `no room below the rows: ${JSON.stringify(rows)}`);
    xdotool("mousemove", "--window", win, String(rows.x), String(rows.y - 4));
    xdotool("mousemove", "--window", win, String(rows.x), String(rows.y));
    xdotool("mouseup", "1");
    const s = await waitFor(async () => {
      const st = await state(page);
      return st.spaces.every((sp) => !sp.pinned) ? st : null;
    }, "gamma to be unpinned");
    assertEqual(spacesOrder(s), ["Home", "delta", "gamma"], "gamma at the end of the list");
    const after = await page.execute(() => ({
      selection: window.getSelection()?.toString() ?? "",
      dragging: document.body.classList.contains("dragging-space"),
    }));
    assertEqual(after, { selection: "", dragging: false }, "after the drop");
  });

  await test("a tab strip with more tabs than fit keeps the active tab whole and lists every tab", async () => {
    click(await rowName(page, "Home"));
    await waitFor(async () => (await activeName()) === "Home", "Home to be active");
    const shell = (await state(page)).focusedPaneId;
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.focus_terminal(id), shell);
    xdotool("windowfocus", "--sync", win);
    for (let i = 0; i < 15; i++) xdotool("key", "--clearmodifiers", "ctrl+shift+t");
    await waitFor(async () => (await page.$$(".tab-strip .tab")).length === 16, "sixteen tabs");
    const strip = () =>
      page.execute(() => {
        const s = document.querySelector(".tab-strip").getBoundingClientRect();
        const whole = (t) => {
          const r = t.getBoundingClientRect();
          return r.left >= s.left - 0.5 && r.right <= s.right + 0.5;
        };
        const tabs = [...document.querySelectorAll(".tab-strip .tab")];
        const active = tabs.find((t) => t.classList.contains("active"));
        return {
          activeIndex: tabs.indexOf(active),
          activeWhole: !!active && whole(active),
          hidden: tabs.filter((t) => !whole(t)).length,
          list: document.querySelector(".tab-list-btn .tab-list-count")?.textContent ?? null,
        };
      });
    const last = await waitFor(async () => {
      const v = await strip();
      return v.activeIndex === 15 && v.activeWhole ? v : null;
    }, "the newest tab active and whole");
    assert(last.hidden > 0, `every tab fits: ${JSON.stringify(last)}`);
    assertEqual(last.list, "16", "the list button's count");
    click(await centre(page, ".tab-list-btn"));
    const items = await waitFor(
      () => page.execute(() => [...document.querySelectorAll(".context-menu .menu-item")].map((b) => b.querySelector(".hint")?.textContent ?? "")),
      "the list of tabs",
    );
    assertEqual([items.length, items[15]], [16, "Current"], "the listed tabs");
    click(await centre(page, ".context-menu .menu-item"));
    const first = await waitFor(async () => {
      const v = await strip();
      return v.activeIndex === 0 && v.activeWhole ? v : null;
    }, "the first tab active and whole");
    assert(first.hidden > 0, "the others still overflow");

    // A narrow window still shows the active tab whole and the tab buttons.
    const size = await page.execute(() => [window.outerWidth, window.outerHeight]);
    xdotool("windowsize", win, "800", "600");
    try {
      await waitFor(() => page.execute(() => window.innerWidth <= 800), "the narrow window");
      const narrow = await waitFor(async () => {
        const v = await strip();
        return v.activeIndex === 0 && v.activeWhole ? v : null;
      }, "the active tab whole in the narrow window");
      assertEqual(narrow.list, "16", "the list button in the narrow window");
      const cut = await page.execute(() => {
        const main = document.querySelector(".titlebar-main").getBoundingClientRect();
        return [...document.querySelectorAll(".titlebar-main .icon-btn")]
          .filter((b) => {
            const r = b.getBoundingClientRect();
            return r.left < main.left || r.right > main.right + 0.5;
          })
          .map((b) => b.getAttribute("aria-label") ?? b.dataset.tip);
      });
      assertEqual(cut, [], "title bar buttons cut at the edge");

      // Thirty tabs, the newest one's shell in another folder: their list is
      // taller than the window, scrolls, and tells each tab from the others.
      mkdirSync(join(home2.home, "notes"), { recursive: true });
      for (let i = 0; i < 14; i++) xdotool("key", "--clearmodifiers", "ctrl+shift+t");
      await waitFor(async () => (await page.$$(".tab-strip .tab")).length === 30, "thirty tabs");
      const tabsNow = async () => {
        const s = await state(page);
        const tabs = s.tabs.filter((t) => t.spaceId === s.activeSpaceId);
        const active = s.spaces.find((sp) => sp.id === s.activeSpaceId)?.activeTabId;
        return { s, tabs, active: tabs.findIndex((t) => t.id === active) };
      };
      const newest = await waitFor(async () => {
        const { s, tabs, active } = await tabsNow();
        return active >= 0 && s.panes[tabs[active].activePaneId]?.ptyId !== undefined ? { index: active, pane: tabs[active].activePaneId } : null;
      }, "the newest tab's shell");
      await waitFor(
        () => page.execute((id) => !!document.activeElement?.closest(`.pane-frame[data-pane-id="${id}"] .xterm`), newest.pane),
        "the keyboard in the newest tab's shell",
      );
      xdotool("type", "--delay", "20", "cd notes\n");
      await waitFor(async () => (await state(page)).panes[newest.pane].cwd.endsWith("/notes"), "the shell in notes");
      xdotool("key", "--clearmodifiers", "ctrl+alt+1");
      await waitFor(async () => (await strip()).activeIndex === 0, "the first tab active");
      click(await centre(page, ".tab-list-btn"));
      const list = await waitFor(
        () =>
          page.execute(() => {
            const m = document.querySelector(".context-menu");
            if (!m) return null;
            const r = m.getBoundingClientRect();
            const entries = [...m.querySelectorAll(".menu-item")].map((b) =>
              [".menu-lead", ".menu-label", ".menu-detail"].map((sel) => b.querySelector(sel)?.textContent ?? ""),
            );
            return { top: r.top, bottom: r.bottom, height: innerHeight, scrolls: m.scrollHeight > m.clientHeight, entries };
          }),
        "the list of thirty tabs",
      );
      assert(list.top >= 0 && list.bottom <= list.height && list.scrolls, `the list in a window ${list.height} px high: ${JSON.stringify(list)}`);
      assertEqual(list.entries.map((e) => e[0]), Array.from({ length: 30 }, (_, i) => String(i + 1)), "the entries' numbers");
      assertEqual([list.entries[0].slice(1), list.entries[newest.index].slice(1)], [["Bash", ""], ["Bash", "notes"]], "the first entry and the newest tab's");
      // The wheel brings the last entry into sight; a click there opens its tab.
      const over = await centre(page, ".context-menu");
      xdotool("mousemove", "--window", win, String(over.x), String(over.y));
      const lastShown = () =>
        page.execute(() => {
          const m = document.querySelector(".context-menu").getBoundingClientRect();
          const r = [...document.querySelectorAll(".context-menu .menu-item")].at(-1).getBoundingClientRect();
          return r.top >= m.top && r.bottom <= m.bottom ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
        });
      const at = await waitFor(async () => (await lastShown()) ?? void xdotool("click", "5"), "the last entry scrolled into sight");
      click(at);
      await waitFor(async () => (await tabsNow()).active === 29, "the last tab chosen in the list");
    } finally {
      xdotool("windowsize", win, String(size[0]), String(size[1]));
    }
  });
} finally {
  await app.page.executeAsync((done) => window.__corvane_e2e.flush_stores().then(() => done()));
  await app.close();
  await waitFor(() => programPids(home2.home).length === 0, "the program to end");
}

try {
  app = await launch({ home: home2, env: { SHELL: "/bin/bash" } });
  const { page } = app;
  const win = await waitFor(() => windowOf(home2), "the program's window");
  await test("folding and unfolding a space leaves its restored agent asleep and the active space as it was", async () => {
    const s = await waitFor(async () => {
      const st = await state(page);
      return st?.ready && Object.values(st.panes).some((p) => p.agentId === "fake") ? st : null;
    }, "the restored layout");
    const pane = Object.values(s.panes).find((p) => p.agentId === "fake");
    const active = s.activeSpaceId;
    assert(active !== pane.spaceId, "the agent's space is not the active one");
    const line = () => page.execute((id) => document.querySelector(`.agent-row[data-pane-id="${id}"] .agent-line`)?.textContent ?? null, pane.id);
    await waitFor(async () => (await line()) === "Not started · click to start", "the agent row of a pane not started");
    const folded = async () => (await state(page)).spaces.find((sp) => sp.id === pane.spaceId)?.collapsed;
    for (const want of [true, false]) {
      const chevron = await page.execute((id) => {
        const r = document.querySelector(`.space-row[data-space-id="${id}"] .chevron`)?.getBoundingClientRect();
        return r ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
      }, pane.spaceId);
      assert(chevron, "no chevron on the agent's space");
      xdotool("mousemove", "--window", win, String(chevron.x), String(chevron.y));
      xdotool("click", "1");
      await waitFor(async () => !!(await folded()) === want, want ? "the space folded" : "the space unfolded");
      assertEqual((await state(page)).activeSpaceId, active, "the active space");
    }
    assertEqual(await line(), "Not started · click to start", "the agent after unfolding");
    assert((await state(page)).panes[pane.id].ptyId === undefined, "the agent was started");
  });
} finally {
  await app.close();
  await removeHome(home2);
}
finish();
