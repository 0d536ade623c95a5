// How the window looks in every shipped theme at 800×600 and 1600×1000:
// each surface open in turn (frame, sidebar and tab strip, panes with their
// headers, a menu, the hover peek, the find bar, the code view with a file,
// Changes, Checkpoints, Inbox, Overview, the clipboard history, every
// Settings page, the launcher, the palette, onboarding, the composer, a
// prompt), every visible text's contrast against the background it is drawn
// on, read from the computed styles, focus rings met with the Tab key, and
// every button, tab and menu entry inside the window and inside its pane.
// Prints the worst contrast and what lies outside, per theme and size.
// LOOKS_SHOTS=<folder> keeps screenshots of a few surfaces there (the
// README's come from here); LOOKS_THEMES=<id,id> looks at those themes only.
import { execFileSync } from "node:child_process";
import { appendFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  assert,
  assertEqual,
  call,
  centreOf,
  finish,
  freshHome,
  launch,
  makeRepo,
  openRepoSpace,
  removeHome,
  root,
  screenshot,
  test,
  waitFor,
  windowOf,
  writeSettings,
  xdoClickAt,
} from "./lib.mjs";

// The bars: normal text 4.5:1, large text and focus rings 3:1.
const BARS = { text: 4.5, large: 3, ring: 3 };

const SIZES = [
  [800, 600],
  [1600, 1000],
];
// Where the Tab key's rings are looked at (they do not change with the size).
const RING_SURFACES = ["onboarding", "settings general", "launcher"];
const shotsDir = process.env.LOOKS_SHOTS;
const SHOTS = [
  { theme: "corvane-ink", surface: "changes", size: [1600, 1000], file: "corvane-dark.png" },
  { theme: "catppuccin-latte", surface: "code view", size: [1600, 1000], file: "corvane-light.png" },
];

// The shipped themes, in their list order.
const themes = [...readFileSync(join(root, "page/src/themes/themes.ts"), "utf8").matchAll(/^  theme\("([a-z-]+)"/gm)]
  .map((m) => m[1])
  .filter((id) => !process.env.LOOKS_THEMES || process.env.LOOKS_THEMES.split(",").includes(id));

const PARSER = [
  "// Reads one token at a time.",
  'import { readFileSync } from "node:fs";',
  "",
  "export interface Token {",
  "  kind: string;",
  "  text: string;",
  "  line: number;",
  "}",
  "",
  "export function parse(path: string, limit = 42): Token[] {",
  '  const text = readFileSync(path, "utf8");',
  "  const out: Token[] = [];",
  "  for (const [i, line] of text.split(/\\n/).entries()) {",
  '    if (line.startsWith("#")) continue;',
  '    out.push({ kind: "word", text: line.trim(), line: i + 1 });',
  "  }",
  "  return out.slice(0, limit);",
  "}",
  "",
].join("\n");
const repo = makeRepo("looks", { "parser.ts": PARSER, "README.md": "# Looks\n\nA small project.\n" });
// Uncommitted work for the Changes panel: an edited file and a new one.
appendFileSync(join(repo, "parser.ts"), '\nexport const VERSION = "0.2";\n');
writeFileSync(join(repo, "notes.txt"), "new file\n");

const home = freshHome();
const agent = join(home.home, "fake-agent.sh");
writeFileSync(
  agent,
  `echo "fake agent in $(basename "$PWD")"
while read -r line; do
  case "$line" in
    ask) echo "Do you want to proceed? (y/n)" ;;
    *) echo "got: $line" ;;
  esac
done
`,
);
writeSettings(home, { customAgents: [{ id: "fake", name: "Fake Agent", command: `sh ${agent}` }], codeFollow: false });
writeFileSync(join(home.home, ".bashrc"), "PS1='$ '\n");

// Installed in the page once: opening a surface, the contrast of every
// visible text and the boxes of everything a user must reach.
function installInspector() {
  const parse = (c) => {
    const h = c.trim().match(/^#([0-9a-f]{6})([0-9a-f]{2})?$/i);
    if (h) return [0, 2, 4].map((i) => parseInt(h[1].slice(i, i + 2), 16)).concat(h[2] ? parseInt(h[2], 16) / 255 : 1);
    const m = c.match(/rgba?\(([^)]+)\)/);
    if (!m) return [0, 0, 0, 0];
    const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  // a drawn over b (b opaque).
  const over = (a, b) => [0, 1, 2].map((i) => a[i] * a[3] + b[i] * (1 - a[3])).concat(1);
  const blend = (a, b, t) => [0, 1, 2].map((i) => a[i] * (1 - t) + b[i] * t).concat(1);
  const lum = (c) => {
    const ch = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
  };
  const ratio = (a, b) => {
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  const hex = (c) => "#" + c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");
  // A background's colour: its colour, or for a gradient the colour of its
  // first stop.
  const backgroundOf = (st) => {
    const c = parse(st.backgroundColor);
    if (c[3] > 0) return c;
    const g = st.backgroundImage.match(/gradient\((?:[^,]*?(?:to [a-z ]+|deg),)?\s*(rgba?\([^)]*\))/);
    return g ? parse(g[1]) : c;
  };
  // The colours a point of `el` shows, painted from the page's root down:
  // each element's background over what is below it; a group with opacity
  // painted on its own, then blended over what was below it.
  const painted = (el, colour) => {
    const path = [];
    for (let n = el; n && n.nodeType === 1; n = n.parentElement) path.unshift(n);
    const paint = (from, below, grouped) => {
      let c = below;
      for (let i = from; i < path.length; i++) {
        const st = getComputedStyle(path[i]);
        const op = Number(st.opacity);
        if (op < 1 && i !== grouped) {
          const inner = paint(i, c, i);
          return { bg: blend(c, inner.bg, op), fg: blend(c, inner.fg, op) };
        }
        c = over(backgroundOf(st), c);
      }
      return { bg: c, fg: over(colour, c) };
    };
    return paint(0, [255, 255, 255, 1], -1);
  };
  const describe = (el) => {
    const cls = typeof el.className === "string" && el.className ? "." + el.className.trim().split(/\s+/).slice(0, 2).join(".") : "";
    return el.tagName.toLowerCase() + cls;
  };
  const hidden = (el) => {
    for (let n = el; n && n.nodeType === 1; n = n.parentElement) {
      const st = getComputedStyle(n);
      if (st.display === "none" || st.visibility === "hidden" || Number(st.opacity) === 0) return true;
    }
    return false;
  };
  const disabled = (el) => !!el.closest(":disabled, [aria-disabled='true']");
  // The part of a box not clipped by its ancestors or the window.
  const visiblePart = (el, r) => {
    let [l, t, rr, b] = [r.left, r.top, r.right, r.bottom];
    for (let n = el.parentElement; n && n !== document.documentElement; n = n.parentElement) {
      const st = getComputedStyle(n);
      if (st.overflowX === "visible" && st.overflowY === "visible") continue;
      const c = n.getBoundingClientRect();
      if (st.overflowX !== "visible") [l, rr] = [Math.max(l, c.left), Math.min(rr, c.right)];
      if (st.overflowY !== "visible") [t, b] = [Math.max(t, c.top), Math.min(b, c.bottom)];
    }
    [l, t, rr, b] = [Math.max(l, 0), Math.max(t, 0), Math.min(rr, innerWidth), Math.min(b, innerHeight)];
    return rr - l >= 1 && b - t >= 1 ? { l, t, r: rr, b } : null;
  };
  // Covered by something drawn above it (a dialog's backdrop).
  const covered = (el, v) => {
    const hit = document.elementFromPoint((v.l + v.r) / 2, (v.t + v.b) / 2);
    return !hit || !(el.contains(hit) || hit.contains(el));
  };
  // A theme card's preview is a picture of the theme's own palette, dim
  // colours and all.
  const skipped = "script, style, .xterm-helpers, .xterm-accessibility, .theme-preview";
  // In a terminal only the text in the theme's own foreground is the
  // page's to keep readable; a program's colours are its own.
  const themeText = (el) => {
    for (let n = el; n && !n.classList.contains("xterm-rows"); n = n.parentElement)
      if (n.style.color || [...n.classList].some((c) => /^xterm-(fg-|dim)/.test(c))) return false;
    return true;
  };
  const contrasts = (bars) => {
    const seen = new Set();
    const out = [];
    const check = (el, text, colour, box) => {
      if (hidden(el) || disabled(el)) return;
      const v = visiblePart(el, box);
      if (!v || covered(el, v)) return;
      const st = getComputedStyle(el);
      const { fg, bg } = painted(el, colour);
      const size = parseFloat(st.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(st.fontWeight) >= 700);
      out.push({ what: describe(el), text: text.trim().slice(0, 40), fg: hex(fg), bg: hex(bg), ratio: ratio(fg, bg), bar: large ? bars.large : bars.text });
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.textContent.trim()) continue;
      const el = n.parentElement;
      if (!el || seen.has(el) || el.closest(skipped)) continue;
      if (el.closest(".xterm-rows") && !themeText(el)) continue;
      seen.add(el);
      const range = document.createRange();
      range.selectNodeContents(n);
      const box = range.getBoundingClientRect();
      if (box.width < 1 || box.height < 1) continue;
      check(el, n.textContent, parse(getComputedStyle(el).color), box);
    }
    for (const el of document.querySelectorAll("input:not([type=checkbox]):not([type=radio]):not([type=range]), textarea")) {
      if (el.closest(".xterm-helpers")) continue;
      const box = el.getBoundingClientRect();
      if (box.width < 1 || box.height < 1) continue;
      if (el.value) check(el, el.value, parse(getComputedStyle(el).color), box);
      // The web view does not tell a placeholder's style; the page draws
      // every placeholder in its muted text colour.
      else if (el.placeholder) check(el, el.placeholder, parse(getComputedStyle(el).getPropertyValue("--muted")), box);
    }
    return out;
  };
  // Buttons, tabs and menu entries wholly inside the window and their pane;
  // an entry a scrolling list holds out of sight is reached by scrolling.
  const outside = () => {
    const out = [];
    const sel = "button, [role=button], [role=tab], [role=menuitem], [role=option], [role=radio], a[href], .tab";
    for (const el of document.querySelectorAll(sel)) {
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) continue;
      const st = getComputedStyle(el);
      if (st.visibility === "hidden" || el.closest("[hidden], [aria-hidden='true']")) continue;
      let hiddenAbove = false;
      for (let n = el.parentElement; n; n = n.parentElement) if (getComputedStyle(n).display === "none") hiddenAbove = true;
      if (hiddenAbove) continue;
      const problems = [];
      let scrolled = false;
      for (let n = el.parentElement; n && n !== document.body; n = n.parentElement) {
        const s = getComputedStyle(n);
        const c = n.getBoundingClientRect();
        const scrollsX = /auto|scroll/.test(s.overflowX), scrollsY = /auto|scroll/.test(s.overflowY);
        const outX = r.left < c.left - 1 || r.right > c.right + 1, outY = r.top < c.top - 1 || r.bottom > c.bottom + 1;
        if ((outX && scrollsX) || (outY && scrollsY)) {
          scrolled = true;
          break;
        }
        if ((outX && s.overflowX !== "visible") || (outY && s.overflowY !== "visible")) {
          problems.push(`cut by ${describe(n)}`);
          break;
        }
      }
      if (scrolled) continue;
      if (r.left < -1 || r.top < -1 || r.right > innerWidth + 1 || r.bottom > innerHeight + 1) problems.push("outside the window");
      const pane = el.closest(".pane-frame");
      if (pane) {
        const p = pane.getBoundingClientRect();
        if (r.left < p.left - 1 || r.top < p.top - 1 || r.right > p.right + 1 || r.bottom > p.bottom + 1) problems.push("outside its pane");
      }
      if (problems.length) {
        const name = el.getAttribute("aria-label") || el.title || el.textContent.trim().slice(0, 30);
        out.push({ what: `${describe(el)} "${name}"`, box: [r.left, r.top, r.right, r.bottom].map(Math.round).join(","), problems: problems.join(", ") });
      }
    }
    return out;
  };
  // The focused element's ring against the background around it.
  const ring = () => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    const st = getComputedStyle(el);
    let colour = null;
    if (st.outlineStyle !== "none" && parseFloat(st.outlineWidth) > 0) colour = parse(st.outlineColor);
    else {
      const m = st.boxShadow.match(/rgba?\([^)]*\)/);
      if (m) colour = parse(m[0]);
    }
    const around = painted(el.parentElement ?? el, [0, 0, 0, 0]).bg;
    if (!colour || colour[3] === 0) return { what: describe(el), ratio: 1, ring: "none", bg: hex(around) };
    const c = over(colour, around);
    return { what: describe(el), ratio: ratio(c, around), ring: hex(c), bg: hex(around) };
  };
  // Closes what is open, opens one surface as `spec` says and resolves once
  // it is drawn: its `ready` element there, then two frames.
  const closed = {
    palette: false, settings: false, changes: false, inbox: false, overview: false, code: false, composer: false, clipboard: false,
    onboarding: false, launcher: null, menu: null, peek: null, prompt: null, search: null,
  };
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const present = async (sel, what) => {
    const end = performance.now() + 30000;
    while (!document.querySelector(sel)) {
      if (performance.now() > end) throw new Error(`${what}: ${sel} never showed`);
      await frame();
    }
    return document.querySelector(sel);
  };
  const show = async (spec) => {
    const { set_ui } = window.__corvane_e2e;
    set_ui(closed);
    await frame();
    const ui = { ...spec.ui };
    if (spec.prompt) ui.prompt = { ...spec.prompt, confirmOnly: false, onSubmit: () => {} };
    set_ui(ui);
    if (spec.launcher) window.__corvane_e2e_terminal.plugins.open_launcher();
    if (spec.menu) {
      const r = (await present(spec.menu, spec.name)).getBoundingClientRect();
      document.querySelector(spec.menu).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: r.left + 8, clientY: r.bottom - 4 }));
    }
    for (const [sel, unless] of spec.clicks ?? []) {
      const el = await present(sel, spec.name);
      if (!unless || !document.querySelector(unless)) el.click();
    }
    await present(spec.ready, spec.name);
    await frame();
    await frame();
  };
  // One surface in every theme: the texts below their bar, the one nearest
  // to it, and what lies outside.
  const survey = async (spec, themes, bars) => {
    await show(spec);
    const out = [];
    for (const theme of themes) {
      window.__corvane_e2e.update_settings({ theme });
      const all = contrasts(bars);
      const lowest = all.reduce((a, c) => (!a || c.ratio / c.bar < a.ratio / a.bar ? c : a), null);
      out.push({ theme, below: all.filter((c) => c.ratio < c.bar), lowest, outside: outside() });
    }
    return out;
  };
  window.__looks = { show, survey, ring };
}

// Each surface: what opens it and what shows it is drawn. `ids`: the agent's
// pane.
const SETTINGS_PAGES = ["general", "appearance", "terminal", "agents", "models", "notifications", "clipboard", "integrations", "shortcuts", "about"];
const surfaces = (ids) => [
  { name: "frame", ready: ".pane-frame .pane-header" },
  { name: "tab menu", menu: ".tab.active", ready: ".context-menu .menu-item" },
  { name: "peek", ui: { peek: { paneId: ids.agent, y: 160 } }, ready: ".peek .card-screen" },
  { name: "find bar", ui: { search: ids.agent }, ready: ".find-bar input" },
  {
    name: "code view",
    ui: { code: true },
    clicks: [['.cv-file[data-path="parser.ts"]', ".cv-tab.active"]],
    ready: ".code-view .cm-line",
  },
  { name: "changes", ui: { changes: true }, clicks: [['.change-row[data-path="parser.ts"]']], ready: ".diff-body .diff-line" },
  {
    name: "checkpoints",
    ui: { changes: true },
    clicks: [[".changes-panel .segmented button:nth-child(2)"]],
    ready: ".cp-row",
    after: ".changes-panel .segmented button:nth-child(1)",
  },
  { name: "inbox", ui: { inbox: true }, ready: ".inbox-list .inbox-row" },
  { name: "overview", ui: { overview: true }, ready: ".overview .ov-screen-clip" },
  { name: "clipboard", ui: { clipboard: true }, ready: ".clip-list, .side-panel .empty-state" },
  ...SETTINGS_PAGES.map((section) => ({
    name: `settings ${section}`,
    ui: { settings: true, settingsSection: section },
    ready: `.settings-page[data-page="${section}"] > *`,
  })),
  { name: "launcher", launcher: true, ready: ".launcher .launcher-item" },
  { name: "palette", ui: { palette: true }, ready: ".palette .palette-row" },
  { name: "onboarding", ui: { onboarding: true }, ready: ".onboarding" },
  { name: "composer", ui: { composer: true }, ready: ".composer textarea" },
  { name: "prompt", prompt: { title: "Rename tab", message: "A name for this tab.", initial: "Bash" }, ready: ".dialog.prompt input" },
];

const fmt = (r) => r.toFixed(2);

// Runs one of the inspector's steps in the page.
async function inPage(page, step, ...args) {
  const r = await page.executeAsync(
    (step, args, done) => window.__looks[step](...args).then((value) => done({ value }), (e) => done({ failure: String(e) })),
    step,
    args,
  );
  assert(!r.failure, r.failure);
  return r.value;
}

const afterClick = (page, sel) => page.execute((sel) => document.querySelector(sel)?.click(), sel);

// One line per element and colours, with the surfaces it was seen on.
function print({ theme, size, lowest, faintest, worst, outside, rings }, listOutside) {
  const distinct = new Map();
  for (const c of worst) {
    const key = `${c.what} ${c.fg} ${c.bg}`;
    const d = distinct.get(key) ?? { ...c, surfaces: new Set() };
    d.surfaces.add(c.surface);
    distinct.set(key, d);
  }
  const least = lowest ? `${fmt(lowest.ratio)} (${lowest.surface}: ${lowest.what} ${lowest.fg} on ${lowest.bg})` : "none";
  const ring = faintest ? `, faintest focus ring ${fmt(faintest.ratio)} (${faintest.surface}: ${faintest.what})` : "";
  console.log(`# ${theme} ${size}: worst contrast ${least}, ${worst.length} texts below the bar${ring}, ${outside.length} outside`);
  for (const c of [...distinct.values()].slice(0, 30))
    console.log(`#   ${fmt(c.ratio)} ${c.what} "${c.text.replace(/\s+/g, " ")}" ${c.fg} on ${c.bg} (${[...c.surfaces].join(", ")})`);
  for (const r of rings) console.log(`#   ring ${fmt(r.ratio)} ${r.surface}: ${r.what} ${r.ring} around ${r.bg}`);
  if (listOutside) for (const o of outside) console.log(`#   outside ${o.surface}: ${o.what} [${o.box}] ${o.problems}`);
}

const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;
const report = [];
try {
  await waitFor(() => page.execute(() => window.__corvane_e2e?.getState().ready), "the page", 30000);
  await openRepoSpace(page, repo);
  const ids = {};
  // A shell beside an agent that asks: two panes with headers, one needing
  // input for the Inbox and the Overview.
  ids.agent = await page.execute(() => {
    const s = window.__corvane_e2e.getState();
    const pane = s.focusedPaneId;
    return window.__corvane_e2e_terminal.plugins.new_pane({ agentId: "fake", where: "right", targetPaneId: pane });
  });
  await waitFor(() => page.execute((id) => window.__corvane_e2e.getState().panes[id]?.ptyId !== undefined, ids.agent), "the agent to start");
  await page.execute((id) => window.__corvane_e2e_terminal.plugins.type_into_pane(id, "ask\r"), ids.agent);
  await waitFor(() => page.execute((id) => window.__corvane_e2e.getState().panes[id]?.state === "needs_you", ids.agent), "the agent to ask");
  const made = await call(page, "checkpoint_create", { path: repo, label: "Before the looks", force: true });
  assert(made.ok, JSON.stringify(made));
  await page.execute(installInspector);
  const win = await waitFor(() => windowOf(home), "the program's window");

  // The window at a size, focused; xdotool waits for a change of size, so
  // it is asked only for one.
  const resize = async ([w, h]) => {
    const at = (w, h) => page.execute((w, h) => innerWidth === w && innerHeight === h, w, h);
    if (!(await at(w, h))) execFileSync("xdotool", ["windowsize", "--sync", win, String(w), String(h)]);
    execFileSync("xdotool", ["windowfocus", "--sync", win]);
    await waitFor(() => at(w, h), `the page at ${w}×${h}`);
  };

  await test("every surface opens in every theme at every size", async () => {
    for (const [w, h] of SIZES) {
      await resize([w, h]);
      const seen = new Map(themes.map((t) => [t, { theme: t, size: `${w}×${h}`, worst: [], outside: [], rings: [], lowest: null, faintest: null }]));
      // Each surface opens once and is looked at in every theme.
      for (const s of surfaces(ids)) {
        for (const r of await inPage(page, "survey", s, themes, BARS)) {
          const t = seen.get(r.theme);
          t.worst.push(...r.below.map((c) => ({ surface: s.name, ...c })));
          t.outside.push(...r.outside.map((o) => ({ surface: s.name, ...o })));
          if (r.lowest && (!t.lowest || r.lowest.ratio / r.lowest.bar < t.lowest.ratio / t.lowest.bar)) t.lowest = { surface: s.name, ...r.lowest };
        }
        if (s.after) await page.execute((sel) => document.querySelector(sel)?.click(), s.after);
      }
      // Focus rings, met with the Tab key as a user does; they do not
      // change with the window's size.
      if (w === SIZES[SIZES.length - 1][0])
        for (const theme of themes) {
          const t = seen.get(theme);
          await page.execute((id) => window.__corvane_e2e.update_settings({ theme: id }), theme);
          for (const s of surfaces(ids).filter((s) => RING_SURFACES.includes(s.name))) {
            await inPage(page, "show", s);
            execFileSync("xdotool", ["windowfocus", "--sync", win]);
            for (let i = 0; i < 3; i++) {
              execFileSync("xdotool", ["key", "Tab"]);
              const r = await page.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(window.__looks.ring()))));
              if (r && r.ratio < BARS.ring) t.rings.push({ surface: s.name, ...r });
              if (r && (!t.faintest || r.ratio < t.faintest.ratio)) t.faintest = { surface: s.name, ...r };
            }
          }
        }
      // What lies outside is listed once a size, and again for a theme only
      // where it differs.
      const outsideList = (t) => JSON.stringify(t.outside.map((o) => [o.surface, o.what, o.box]));
      const first = outsideList(seen.get(themes[0]));
      for (const t of seen.values()) {
        t.worst.sort((a, b) => a.ratio - b.ratio);
        report.push(t);
        print(t, t.theme === themes[0] || outsideList(t) !== first);
      }
    }
    await inPage(page, "show", surfaces(ids)[0]);
    // The README's screenshots.
    if (shotsDir) {
      mkdirSync(shotsDir, { recursive: true });
      for (const shot of SHOTS) {
        await resize(shot.size);
        await page.execute((id) => window.__corvane_e2e.update_settings({ theme: id }), shot.theme);
        await inPage(page, "show", surfaces(ids).find((s) => s.name === shot.surface));
        writeFileSync(join(shotsDir, shot.file), await screenshot(page));
      }
    }
  });

  await test("the Overview counts each filter, Needs attention too", async () => {
    await inPage(page, "show", surfaces(ids).find((s) => s.name === "overview"));
    const labels = await page.execute(() => [...document.querySelectorAll(".overview .segmented button")].map((b) => b.textContent));
    assertEqual(labels, ["All1", "Needs attention1", "Working"], "filters");
  });

  await test("the font field shows the font by name and takes a name typed into it", async () => {
    await inPage(page, "show", surfaces(ids).find((s) => s.name === "settings appearance"));
    const field = 'input[aria-label="Font family"]';
    const value = () => page.execute((sel) => document.querySelector(sel).value, field);
    const setting = () => page.execute(() => window.__corvane_e2e.getState().settings.fontFamily);
    const shipped = await setting();
    assertEqual(await value(), "JetBrains Mono", "the default list by name");
    await page.execute((sel) => document.querySelector(sel).scrollIntoView({ block: "center" }), field);
    xdoClickAt(win, await centreOf(page, field));
    await waitFor(() => page.execute((sel) => document.activeElement === document.querySelector(sel), field), "the keyboard in the field");
    execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+a"]);
    execFileSync("xdotool", ["type", "--delay", "20", "DejaVu Sans Mono"]);
    await waitFor(async () => (await setting()) === `"DejaVu Sans Mono", ${shipped}`, "the typed font before the shipped list");
    assertEqual(await value(), "DejaVu Sans Mono", "the field as typed");
    execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+a", "BackSpace"]);
    await waitFor(async () => (await setting()) === shipped, "the shipped list back");
  });

  await test("every text is readable and every focus ring seen in every theme", async () => {
    const bad = report.filter((r) => r.worst.length || r.rings.length);
    const what = (r) => `${r.theme} ${r.size}${r.worst.length ? ` ${fmt(r.worst[0].ratio)}` : ""}${r.rings.length ? ` rings ${fmt(r.rings[0].ratio)}` : ""}`;
    assert(!bad.length, `below the bar: ${bad.map(what).join("; ")}`);
  });

  await test("every button, tab and menu entry lies inside the window and its pane", async () => {
    const bad = report.filter((r) => r.outside.length);
    assert(!bad.length, `outside: ${bad.map((r) => `${r.theme} ${r.size} ${r.outside.length}`).join("; ")}`);
  });
} finally {
  await app.close();
  await removeHome(home);
}
finish();
