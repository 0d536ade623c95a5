// How the window looks in every shipped theme at 800×600 and 1600×1000:
// each surface open in turn (frame, sidebar and tab strip, panes with their
// headers, a menu, the hover peek, the code view with a file, Changes,
// Checkpoints, Inbox, Overview, every Settings page, the launcher, the
// palette, onboarding, the composer), every visible text's contrast against
// the background it is drawn on, read from the computed styles, and every
// button, tab and menu entry inside the window and inside its pane. Prints
// the worst contrast and what lies outside, per theme and size.
// LOOKS_SHOTS=<folder> keeps screenshots of a few surfaces there.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, call, finish, freshHome, launch, makeRepo, openRepoSpace, removeHome, root, test, waitFor, windowOf, writeSettings } from "./lib.mjs";

// The bars: normal text 4.5:1, large text and focus rings 3:1.
const BARS = { text: 4.5, large: 3, ring: 3 };
// Where the Tab key's rings are looked at.
const RING_SURFACES = ["onboarding", "settings general", "launcher"];
// Screenshots kept for the README when LOOKS_SHOTS names a folder.
const shotsDir = process.env.LOOKS_SHOTS;
if (shotsDir) mkdirSync(shotsDir, { recursive: true });
const SHOTS = [
  { theme: "corvane-ink", surface: "changes", size: [1600, 1000], file: "corvane-dark.png" },
  { theme: "catppuccin-latte", surface: "code view", size: [1600, 1000], file: "corvane-light.png" },
];
// Each check asserts once the window passes it; until then it prints.
const CHECK_CONTRAST = false;
const CHECK_INSIDE = false;

const SIZES = [
  [800, 600],
  [1600, 1000],
];

const repo = makeRepo("looks", {
  "parser.ts": [
    "// Reads one token at a time.",
    'import { readFileSync } from "node:fs";',
    "",
    "export interface Token { kind: string; text: string; line: number }",
    "",
    "export function parse(path: string, limit = 42): Token[] {",
    '  const text = readFileSync(path, "utf8");',
    "  const out: Token[] = [];",
    "  for (const [i, line] of text.split(/\\n/).entries()) {",
    '    if (line.startsWith("#")) continue;',
    '    out.push({ kind: "word", text: line.trim(), line: i + 1 });',
    "  }",
    "  return out.slice(0, limit) as Token[];",
    "}",
    "",
  ].join("\n"),
  "README.md": "# Looks\n\nA small project.\n",
});
writeFileSync(join(repo, "parser.ts"), "// Changed.\n" + "export const changed = true;\n");
writeFileSync(join(repo, "notes.txt"), "new file\n");

// The shipped themes, in their list order.
const themes = [...readFileSync(join(root, "page/src/themes/themes.ts"), "utf8").matchAll(/^  theme\("([a-z-]+)"/gm)].map((m) => m[1])
  .filter((id) => !process.env.LOOKS_THEMES || process.env.LOOKS_THEMES.split(",").includes(id));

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

// Installed in the page once: the contrast of every visible text and the
// boxes of everything a user must reach.
function installInspector() {
  const parse = (c) => {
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
      else if (el.placeholder) check(el, el.placeholder, parse(getComputedStyle(el, "::placeholder").color), box);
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
  window.__looks = { contrasts, outside, ring };
}

const settle = (page) => page.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
const setUi = (page, patch) => page.execute((patch) => window.__corvane_e2e.set_ui(patch), patch);
const closed = {
  palette: false, settings: false, changes: false, inbox: false, overview: false, code: false, composer: false,
  onboarding: false, launcher: null, menu: null, peek: null, prompt: null,
};
const present = (page, sel) => waitFor(() => page.execute((sel) => !!document.querySelector(sel), sel), sel, 20000);

const SETTINGS_PAGES = ["general", "appearance", "terminal", "agents", "models", "notifications", "clipboard", "integrations", "shortcuts", "about"];

// Each surface: how it opens and what shows it is there.
function surfaces(ids) {
  return [
    { name: "frame", open: async () => {}, ready: ".pane-frame .pane-header" },
    {
      name: "tab menu",
      open: (page) =>
        page.execute(() => {
          const tab = document.querySelector(".tab.active") ?? document.querySelector(".tab");
          const r = tab.getBoundingClientRect();
          tab.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: r.left + 8, clientY: r.bottom - 4 }));
        }),
      ready: ".context-menu",
    },
    { name: "peek", open: (page) => setUi(page, { peek: { paneId: ids.agent, y: 160 } }), ready: ".peek .card-screen" },
    {
      name: "code view",
      open: async (page) => {
        await setUi(page, { code: true });
        await present(page, '.cv-file[data-path="parser.ts"]');
        const open = await page.execute(() => document.querySelector(".cv-tab.active .cv-tab-name")?.textContent === "parser.ts");
        if (!open) await page.execute(() => document.querySelector('.cv-file[data-path="parser.ts"]').click());
      },
      ready: ".cv-tab.active .cv-tab-name",
      settled: (page) => page.execute(() => !!document.querySelector(".code-view .cm-line")),
    },
    {
      name: "changes",
      open: async (page) => {
        await setUi(page, { changes: true });
        await present(page, '.change-row[data-path="parser.ts"]');
        await page.execute(() => document.querySelector('.change-row[data-path="parser.ts"]').click());
      },
      ready: ".diff-body .diff-line",
    },
    {
      name: "checkpoints",
      open: async (page) => {
        await setUi(page, { changes: true });
        await present(page, ".changes-panel .segmented button:nth-child(2)");
        await page.execute(() => document.querySelector(".changes-panel .segmented button:nth-child(2)").click());
      },
      ready: ".cp-row",
      close: (page) => page.execute(() => document.querySelector(".changes-panel .segmented button:nth-child(1)")?.click()),
    },
    { name: "inbox", open: (page) => setUi(page, { inbox: true }), ready: ".inbox-list" },
    { name: "overview", open: (page) => setUi(page, { overview: true }), ready: ".overview .ov-screen-clip" },
    ...SETTINGS_PAGES.map((section) => ({
      name: `settings ${section}`,
      open: (page) => setUi(page, { settings: true, settingsSection: section }),
      ready: `.settings-page[data-page="${section}"] > *`,
    })),
    { name: "launcher", open: (page) => page.execute(() => window.__corvane_e2e_terminal.plugins.open_launcher()), ready: ".launcher" },
    { name: "palette", open: (page) => setUi(page, { palette: true }), ready: ".palette" },
    { name: "onboarding", open: (page) => setUi(page, { onboarding: true }), ready: ".onboarding" },
    { name: "composer", open: (page) => setUi(page, { composer: true }), ready: ".composer" },
  ];
}

const fmt = (r) => r.toFixed(2);

// Closes what is open, opens one surface and waits until it is drawn.
async function open(page, s) {
  await setUi(page, closed);
  await s.open(page);
  await present(page, s.ready);
  if (s.settled) await waitFor(() => s.settled(page), `${s.name} settled`);
  await settle(page);
}

// One line per element and colours, with the surfaces it was seen on.
function print(theme, w, h, { lowest, faintest, worst, outside, rings }) {
  const distinct = new Map();
  for (const c of worst) {
    const key = `${c.what} ${c.fg} ${c.bg}`;
    const d = distinct.get(key) ?? { ...c, surfaces: new Set() };
    d.surfaces.add(c.surface);
    distinct.set(key, d);
  }
  const least = lowest ? `${fmt(lowest.ratio)} (${lowest.surface}: ${lowest.what} ${lowest.fg} on ${lowest.bg})` : "none";
  const ring = faintest ? `, faintest focus ring ${fmt(faintest.ratio)} (${faintest.surface}: ${faintest.what})` : "";
  console.log(`# ${theme} ${w}×${h}: worst contrast ${least}, ${worst.length} texts below the bar${ring}, ${outside.length} outside`);
  for (const c of [...distinct.values()].slice(0, 30))
    console.log(`#   ${fmt(c.ratio)} ${c.what} "${c.text.replace(/\s+/g, " ")}" ${c.fg} on ${c.bg} (${[...c.surfaces].join(", ")})`);
  for (const r of rings) console.log(`#   ring ${fmt(r.ratio)} ${r.surface}: ${r.what} ${r.ring} around ${r.bg}`);
  for (const o of outside.slice(0, 30)) console.log(`#   outside ${o.surface}: ${o.what} [${o.box}] ${o.problems}`);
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

  await test("every surface opens in every theme at every size", async () => {
    for (const [w, h] of SIZES) {
      execFileSync("xdotool", ["windowsize", "--sync", win, String(w), String(h)]);
      execFileSync("xdotool", ["windowfocus", "--sync", win]);
      await waitFor(() => page.execute((w, h) => innerWidth === w && innerHeight === h, w, h), `the page at ${w}×${h}`);
      for (const theme of themes) {
        await page.execute((id) => window.__corvane_e2e.update_settings({ theme: id }), theme);
        const worst = [];
        const outside = [];
        let lowest = null;
        for (const s of surfaces(ids)) {
          await open(page, s);
          const found = await page.execute((bars) => ({ contrasts: window.__looks.contrasts(bars), outside: window.__looks.outside() }), BARS);
          for (const c of found.contrasts) {
            if (c.ratio < c.bar) worst.push({ surface: s.name, ...c });
            if (!lowest || c.ratio / c.bar < lowest.ratio / lowest.bar) lowest = { surface: s.name, ...c };
          }
          for (const o of found.outside) outside.push({ surface: s.name, ...o });
          const shot = SHOTS.find((k) => k.theme === theme && k.surface === s.name && k.size[0] === w);
          if (shot && shotsDir) writeFileSync(join(shotsDir, shot.file), Buffer.from(await page.takeScreenshot(), "base64"));
          if (s.close) await s.close(page);
        }
        // Focus rings, met with the Tab key as a user does; they do not
        // change with the window's size.
        const rings = [];
        let faintest = null;
        if (w === SIZES[SIZES.length - 1][0])
          for (const s of surfaces(ids).filter((s) => RING_SURFACES.includes(s.name))) {
            await open(page, s);
            execFileSync("xdotool", ["windowfocus", "--sync", win]);
            for (let i = 0; i < 3; i++) {
              execFileSync("xdotool", ["key", "Tab"]);
              await settle(page);
              const r = await page.execute(() => window.__looks.ring());
              if (r && r.ratio < BARS.ring) rings.push({ surface: s.name, ...r });
              if (r && (!faintest || r.ratio < faintest.ratio)) faintest = { surface: s.name, ...r };
            }
          }
        await setUi(page, closed);
        worst.sort((a, b) => a.ratio - b.ratio);
        report.push({ theme, size: `${w}×${h}`, worst, outside, rings });
        print(theme, w, h, { lowest, faintest, worst, outside, rings });
      }
    }
  });

  if (CHECK_CONTRAST)
    await test("every text is readable and every focus ring seen in every theme", async () => {
      const bad = report.filter((r) => r.worst.length || r.rings.length);
      assert(!bad.length, `below the bar: ${bad.map((r) => `${r.theme} ${r.size} ${r.worst.length ? fmt(r.worst[0].ratio) : ""} ${r.rings.length ? `rings ${fmt(r.rings[0].ratio)}` : ""}`).join("; ")}`);
    });
  if (CHECK_INSIDE)
    await test("every button, tab and menu entry lies inside the window and its pane", async () => {
      const bad = report.filter((r) => r.outside.length);
      assert(!bad.length, `outside: ${bad.map((r) => `${r.theme} ${r.size} ${r.outside.length}`).join("; ")}`);
    });
} finally {
  await app.close();
  await removeHome(home);
}
finish();
