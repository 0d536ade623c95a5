// How the window looks in every shipped theme at 800×600 and 1600×1000:
// each surface open in turn (frame, sidebar and tab strip, panes with their
// headers, a menu, the hover peek, the find bar, the code view with a file,
// Changes, Checkpoints, Inbox, Overview, the clipboard history, every
// Settings page, the launcher, the palette, onboarding, the composer, a
// prompt), every visible text's contrast against the background it is drawn
// on, read from the computed styles, focus rings met with the Tab key, and
// every button, tab and menu entry inside the window and inside its pane;
// at each size, every text in the interface font, no text cut while its
// box has room, every icon at its size, and a menu that fits shown whole.
// Prints the worst contrast and what lies outside, per theme and size.
// Then: splits made to the limit at 800×600 with real keys, menus and the
// palette, every pane closed with real clicks, and a window made smaller
// around them; the title bar's controls apart from each other at 800, 1024
// and 1600 px; a ring on every Tab stop of every dialog; and what is faded
// or dimmed (an Overview screen's top, an unfocused pane's colours, a filled
// button's small count) read from the pixels as drawn in every theme.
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
  decodePng,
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
// It fills its screen (the Overview's card shows it up to its faded top)
// and prints each of the sixteen colours' names in that colour.
const colours = ["black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"];
const colourLine = (base) => colours.map((c, i) => `\\033[${base + i}m${c}\\033[0m`).join(" ");
writeFileSync(
  agent,
  `echo "fake agent in $(basename "$PWD")"
for i in $(seq 1 20); do echo "step $i: read the parser and the tests around it"; done
printf '${colourLine(30)}\\n${colourLine(90)}\\n'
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
  // The focused element's ring against the background around it, and a
  // name for the element that stays with it.
  let stops = 0;
  const ring = (within) => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    el.dataset.looksStop ??= String(++stops);
    const id = el.dataset.looksStop;
    if (within && !el.closest(within)) return { id, what: describe(el), ratio: 1, ring: "outside the dialog", bg: "" };
    const st = getComputedStyle(el);
    let colour = null;
    if (st.outlineStyle !== "none" && parseFloat(st.outlineWidth) > 0) colour = parse(st.outlineColor);
    else {
      const m = st.boxShadow.match(/rgba?\([^)]*\)/);
      if (m) colour = parse(m[0]);
    }
    const around = painted(el.parentElement ?? el, [0, 0, 0, 0]).bg;
    if (!colour || colour[3] === 0) return { id, what: describe(el), ratio: 1, ring: "none", bg: hex(around) };
    const c = over(colour, around);
    return { id, what: describe(el), ratio: ratio(c, around), ring: hex(c), bg: hex(around) };
  };
  // What a size shows wrongly whatever the theme: text in another font
  // than the interface's (or the monospace one of code and terminals), text
  // cut while the row it sits in has room or cut down to its ellipsis, an
  // icon drawn smaller than its size, a menu that scrolls though the window
  // has room for it, the Overview's close button wrapped below its head.
  const FONTS = new Set(["Inter Variable", "JetBrains Mono Variable", "JetBrains Mono"]);
  const px = (v) => parseFloat(v) || 0;
  // Room in a row not taken by its items nor by the spacing around them.
  const freeRoom = (row) => {
    const r = row.getBoundingClientRect();
    const st = getComputedStyle(row);
    const left = r.left + px(st.borderLeftWidth) + px(st.paddingLeft);
    const right = r.right - px(st.borderRightWidth) - px(st.paddingRight);
    const spacing = Math.max(px(st.columnGap), 8);
    const items = [...row.children]
      .filter((c) => !c.classList.contains("fill") && getComputedStyle(c).position !== "absolute")
      .map((c) => c.getBoundingClientRect())
      .filter((b) => b.width > 0.5)
      .sort((a, b) => a.left - b.left);
    let free = 0;
    let at = left;
    for (const b of items) {
      free += Math.max(0, b.left - at - spacing);
      at = Math.max(at, b.right);
    }
    return free + Math.max(0, right - at - spacing);
  };
  const layoutChecks = () => {
    const out = [];
    const seen = new Set();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.textContent.trim()) continue;
      const el = n.parentElement;
      if (!el || seen.has(el) || el.closest(skipped) || hidden(el)) continue;
      seen.add(el);
      const box = el.getBoundingClientRect();
      if (box.width < 0.5 || box.height < 0.5 || !visiblePart(el, box)) continue;
      const st = getComputedStyle(el);
      const family = st.fontFamily.split(",")[0].trim().replace(/^["']|["']$/g, "");
      if (!FONTS.has(family)) out.push({ what: describe(el), text: n.textContent.trim().slice(0, 30), problem: `font ${family}` });
      if (st.textOverflow !== "ellipsis") continue;
      const range = document.createRange();
      range.selectNodeContents(el);
      const inner = el.clientWidth - px(st.paddingLeft) - px(st.paddingRight);
      if (range.getBoundingClientRect().width <= inner + 0.5) continue;
      if (inner < 16) out.push({ what: describe(el), text: n.textContent.trim().slice(0, 30), problem: `cut to ${inner.toFixed(1)} px` });
      for (let item = el, depth = 0; item.parentElement && depth < 4; item = item.parentElement, depth++) {
        const row = item.parentElement;
        const rs = getComputedStyle(row);
        if (!rs.display.includes("flex") || !rs.flexDirection.startsWith("row")) break;
        const free = freeRoom(row);
        if (free > 2) {
          out.push({ what: describe(el), text: n.textContent.trim().slice(0, 30), problem: `cut with ${free.toFixed(1)} px free in ${describe(row)}` });
          break;
        }
      }
    }
    for (const svg of document.querySelectorAll("svg.lucide, svg.agent-icon, svg.shell-icon")) {
      const r = svg.getBoundingClientRect();
      if (r.width < 0.5 || hidden(svg) || !visiblePart(svg, r)) continue;
      const size = px(svg.getAttribute("width"));
      if (Math.abs(r.width - size) > 0.5 || Math.abs(r.height - size) > 0.5)
        out.push({ what: `${describe(svg)} in ${describe(svg.parentElement)}`, text: "", problem: `icon ${r.width.toFixed(1)}×${r.height.toFixed(1)} of ${size}` });
    }
    for (const menu of document.querySelectorAll(".context-menu")) {
      const edge = menu.offsetHeight - menu.clientHeight;
      if (menu.scrollHeight > menu.clientHeight + 0.5 && menu.scrollHeight + edge <= innerHeight - 16)
        out.push({ what: describe(menu), text: "", problem: `scrolls: ${menu.scrollHeight + edge} px in a ${innerHeight} px window` });
    }
    // A pane's name gives way last: it is not cut while its task, status
    // word or folder shows.
    for (const header of document.querySelectorAll(".pane-header")) {
      const name = header.querySelector(".pane-name");
      if (!name || hidden(name)) continue;
      const range = document.createRange();
      range.selectNodeContents(name);
      if (range.getBoundingClientRect().width <= name.getBoundingClientRect().width + 0.5) continue;
      const showing = [".pane-about", ".pane-where", ".pane-status-word"].filter((sel) => (header.querySelector(sel)?.getBoundingClientRect().width ?? 0) > 0.5);
      if (showing.length) out.push({ what: describe(name), text: name.textContent, problem: `cut while ${showing.join(", ")} shows` });
    }
    const head = document.querySelector(".ov-head");
    const close = head?.querySelector(':scope > [aria-label="Close"]');
    if (head && close && close.getBoundingClientRect().top - head.getBoundingClientRect().top > 16)
      out.push({ what: "the Overview's close button", text: "", problem: "below the head's first line" });
    return out;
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
  // Where faded or dimmed text is drawn, each with the contrast its colour
  // has on paper: a pane's runs of the programs' colours; an Overview
  // screen's lines under its fade, and the filled filter's count.
  const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  const colourRuns = async (paneId) => {
    const frame = document.querySelector(`.pane-frame[data-pane-id="${paneId}"]`);
    const bg = parse(getComputedStyle(frame.querySelector(".term-container")).backgroundColor);
    return [...frame.querySelectorAll(".xterm-rows span")]
      .filter((s) => /xterm-fg-\d/.test(s.className) && s.textContent.trim())
      .map((s) => ({ text: s.textContent.trim(), colour: hex(parse(getComputedStyle(s).color)), paper: ratio(parse(getComputedStyle(s).color), bg), ...box(s.getBoundingClientRect()) }));
  };
  const fadedText = async () => {
    const clip = document.querySelector(".ov-screen-clip");
    const pre = clip.querySelector(".card-screen");
    const c = clip.getBoundingClientRect();
    const fade = parseFloat(getComputedStyle(clip, "::before").height);
    const range = document.createRange();
    range.selectNodeContents(pre);
    const lines = [...range.getClientRects()]
      .filter((r) => r.width > 2 && r.top < c.top + fade && r.bottom > c.top)
      .map((r) => ({ text: "a line under the fade", ...box(r), top: Math.max(r.top, c.top) }));
    const count = document.querySelector(".overview .segmented button.on .seg-count");
    if (count) lines.push({ text: "the filled filter's count", ...box(count.getBoundingClientRect()) });
    return lines;
  };
  window.__looks = { show, survey, ring, layout: async () => layoutChecks(), colourRuns, fadedText };
}

// Each surface: what opens it and what shows it is drawn. `ids`: the agent's
// pane.
const SETTINGS_PAGES = ["general", "appearance", "terminal", "agents", "models", "notifications", "clipboard", "integrations", "shortcuts", "about"];
const surfaces = (ids) => [
  { name: "frame", ready: ".pane-frame .pane-header" },
  { name: "tab menu", menu: ".tab.active", ready: ".context-menu .menu-item" },
  // Opened in the lower half of a pane: the window has room above.
  { name: "pane menu", menu: `.pane-frame[data-pane-id="${ids.shell}"] .term-host`, ready: ".context-menu .menu-item" },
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
  { name: "close agent", clicks: [[`.pane-frame[data-pane-id="${ids.agent}"] .pane-close`]], ready: ".dialog.prompt .danger" },
];
// The dialogs whose every Tab stop is looked at.
const DIALOGS = [...SETTINGS_PAGES.map((p) => `settings ${p}`), "launcher", "palette", "onboarding", "prompt", "close agent"];

const fmt = (r) => r.toFixed(2);

// Contrast as drawn in a box of a screenshot: the colour most of it shows
// (the background) against the pixel that stands out from it most (the
// core of a glyph; thin small text never reaches its full colour).
function drawnRatio(png, r) {
  const lum = (o) => {
    const ch = [0, 1, 2].map((i) => {
      const v = png.data[o + i] / 255;
      return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
  };
  const counts = new Map();
  const at = [];
  for (let y = Math.max(0, Math.ceil(r.top)); y < Math.min(png.height, Math.floor(r.bottom)); y++)
    for (let x = Math.max(0, Math.ceil(r.left)); x < Math.min(png.width, Math.floor(r.right)); x++) {
      const o = (y * png.width + x) * 4;
      at.push(o);
      const key = png.data.readUInt32BE(o);
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
  if (!at.length) return 0;
  const bgKey = [...counts.entries()].reduce((a, b) => (b[1] > a[1] ? b : a))[0];
  const bg = lum(at.find((o) => png.data.readUInt32BE(o) === bgKey));
  let best = 1;
  for (const o of at) {
    const l = lum(o);
    best = Math.max(best, (Math.max(l, bg) + 0.05) / (Math.min(l, bg) + 0.05));
  }
  return best;
}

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
// What the layout checks found: { size, surface, what, text, problem }.
const laidOut = [];
try {
  await waitFor(() => page.execute(() => window.__corvane_e2e?.getState().ready), "the page", 30000);
  await openRepoSpace(page, repo);
  const ids = { shell: await page.execute(() => window.__corvane_e2e.getState().focusedPaneId) };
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
      // Each surface opens once and is looked at in every theme; its fonts,
      // cut texts, icons and menus once.
      for (const s of surfaces(ids)) {
        for (const r of await inPage(page, "survey", s, themes, BARS)) {
          const t = seen.get(r.theme);
          t.worst.push(...r.below.map((c) => ({ surface: s.name, ...c })));
          t.outside.push(...r.outside.map((o) => ({ surface: s.name, ...o })));
          if (r.lowest && (!t.lowest || r.lowest.ratio / r.lowest.bar < t.lowest.ratio / t.lowest.bar)) t.lowest = { surface: s.name, ...r.lowest };
        }
        for (const p of await inPage(page, "layout")) laidOut.push({ size: `${w}×${h}`, surface: s.name, ...p });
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

  await test("every text in the interface font, none cut while its row has room, every icon at its size, a menu that fits shown whole", async () => {
    const distinct = new Map();
    for (const p of laidOut) {
      const key = `${p.what} ${p.problem}`;
      const d = distinct.get(key) ?? { ...p, where: new Set() };
      d.where.add(`${p.surface} ${p.size}`);
      distinct.set(key, d);
    }
    for (const d of [...distinct.values()].slice(0, 40)) console.log(`#   ${d.what} "${d.text}": ${d.problem} (${[...d.where].join(", ")})`);
    assert(!laidOut.length, `${distinct.size} kinds of fault on the surfaces, e.g. ${[...distinct.values()].slice(0, 3).map((d) => `${d.what}: ${d.problem}`).join("; ")}`);
  });

  // The dialog each Tab walk stays in.
  const DIALOG_ROOT = (name) =>
    name.startsWith("settings") ? ".settings-dialog" : { launcher: ".launcher", palette: ".palette", onboarding: ".onboarding" }[name] ?? ".dialog.prompt";

  await test("a ring on every Tab stop of every dialog; Tab goes round each dialog's own stops", async () => {
    await resize(SIZES[SIZES.length - 1]);
    await page.execute(() => window.__corvane_e2e.update_settings({ theme: "corvane-ink" }));
    const faults = [];
    const counts = [];
    for (const name of DIALOGS) {
      await inPage(page, "show", surfaces(ids).find((s) => s.name === name));
      execFileSync("xdotool", ["windowfocus", "--sync", win]);
      const met = [];
      let round = false;
      for (let i = 0; i < 80 && !round; i++) {
        execFileSync("xdotool", ["key", "Tab"]);
        const r = await page.executeAsync((within, done) => requestAnimationFrame(() => requestAnimationFrame(() => done(window.__looks.ring(within)))), DIALOG_ROOT(name));
        if (!r) {
          faults.push(`${name}: the keyboard left the dialog for the page`);
          break;
        }
        round = met.includes(r.id);
        if (round) break;
        met.push(r.id);
        if (r.ratio < BARS.ring) faults.push(`${name}: ${r.what} ${r.ring}`);
      }
      if (!round) faults.push(`${name}: Tab did not come round in ${met.length} stops`);
      counts.push(`${name} ${met.length}`);
    }
    console.log(`# Tab stops: ${counts.join(", ")}`);
    assert(!faults.length, faults.join("; "));
  });

  // The active tab's panes, the focused one and the toasts shown.
  const tabState = () =>
    page.execute(() => {
      const s = window.__corvane_e2e.getState();
      const space = s.spaces.find((sp) => sp.id === s.activeSpaceId);
      const tab = s.tabs.find((t) => t.id === space.activeTabId);
      const panes = [];
      const walk = (n) => (n.type === "leaf" ? panes.push(n.paneId) : (walk(n.a), walk(n.b)));
      walk(tab.root);
      return { tab: tab.id, panes, focused: s.focusedPaneId, toasts: s.ui.toasts.map((t) => ({ id: t.id, title: t.title, description: t.description ?? "" })) };
    });
  const keys = (...k) => {
    execFileSync("xdotool", ["windowfocus", "--sync", win]);
    execFileSync("xdotool", ["key", "--clearmodifiers", "--delay", "30", ...k]);
  };
  const REFUSED = "No room to split this pane";
  // Does what splits the focused pane; resolves once it split or said why not.
  const trySplit = async (act, what) => {
    const before = await tabState();
    const last = Math.max(0, ...before.toasts.map((t) => t.id));
    await act();
    const r = await waitFor(async () => {
      const now = await tabState();
      if (now.panes.length > before.panes.length) return { split: true, now };
      const said = now.toasts.find((t) => t.id > last && t.title === REFUSED);
      return said ? { split: false, said, now } : null;
    }, what);
    if (r.split)
      await waitFor(
        () => page.execute((id) => !!document.activeElement?.closest(`.pane-frame[data-pane-id="${id}"] .xterm`), r.now.focused),
        "the keyboard in the new pane",
      );
    return r;
  };
  // Splits with the keys until refused; the refusal's words.
  const splitToLimit = async (key, word) => {
    let made = 0;
    for (let i = 0; i < 8; i++) {
      const r = await trySplit(() => keys(key), `${key} to split or be refused`);
      if (!r.split) {
        assert(r.said.description.includes(word), `the refusal says why: ${JSON.stringify(r.said)}`);
        return made;
      }
      made++;
    }
    throw new Error(`${key} split 8 times and was never refused`);
  };
  // Each pane's box, and its header's Close (or the menu its buttons folded
  // into) topmost at its centre inside the window.
  const paneBoxes = () =>
    page.execute(() => {
      const reach = (b) => {
        if (!b || b.getClientRects().length === 0) return null;
        const r = b.getBoundingClientRect();
        const [x, y] = [r.left + r.width / 2, r.top + r.height / 2];
        const hit = document.elementFromPoint(x, y);
        const inside = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
        return { x: Math.round(x), y: Math.round(y), ok: inside && !!hit && b.contains(hit) };
      };
      return [...document.querySelectorAll(".tab-view .pane-frame")].map((f) => {
        const r = f.getBoundingClientRect();
        const header = reach(f.querySelector(".pane-header"));
        return {
          id: f.dataset.paneId,
          width: r.width,
          height: r.height,
          header: header?.ok ?? false,
          close: reach(f.querySelector(".pane-close")),
          more: reach(f.querySelector(".pane-more")),
        };
      });
    });
  // The least size of a pane in the font at hand: 12 columns and 3 rows
  // under its header.
  const leastSize = async () => {
    const cell = await page.execute((id) => window.__corvane_e2e_terminal.cell_rect(id), (await tabState()).focused);
    return { width: 12 * cell.width + 24, height: 3 * cell.height + 40 };
  };
  const newTab = async () => {
    const before = await tabState();
    keys("ctrl+shift+t");
    const now = await waitFor(async () => {
      const s = await tabState();
      return s.tab !== before.tab && s.panes.length === 1 ? s : null;
    }, "a new tab");
    await waitFor(() => page.execute((id) => !!document.activeElement?.closest(`.pane-frame[data-pane-id="${id}"] .xterm`), now.focused), "the keyboard in the new tab's shell");
    return now;
  };
  const assertReachable = (boxes, least, what) => {
    for (const b of boxes) {
      assert(b.width >= least.width - 0.5 && b.height >= least.height - 0.5, `${what}: a pane of ${b.width}×${b.height}, under ${least.width}×${least.height}`);
      assert(b.header && (b.close?.ok || b.more?.ok), `${what}: pane ${b.id}'s header or Close out of reach: ${JSON.stringify(b)}`);
    }
  };

  await test("splits to the limit at 800×600: refused with a word why from the keys, menus and the palette; every pane's Close takes a real click", async () => {
    await resize([800, 600]);
    await inPage(page, "show", surfaces(ids)[0]);
    await newTab();
    const right = await splitToLimit("ctrl+shift+d", "narrower than 12 columns");
    const down = await splitToLimit("ctrl+shift+e", "shorter than 3 rows");
    assert(right >= 2 && down >= 2, `splits made: ${right} right, ${down} down`);
    let now = await tabState();
    const smallest = now.focused;
    // The refusals' toasts lie over the panes at the window's corner.
    const noToasts = () => page.execute(() => window.__corvane_e2e.set_ui({ toasts: [] }));
    await noToasts();
    // The pane's own menu, opened with a real right click.
    const body = await centreOf(page, `.pane-frame[data-pane-id="${smallest}"] .term-host`);
    for (const entry of ["Split right", "Split down"]) {
      const r = await trySplit(async () => {
        await noToasts();
        xdoClickAt(win, body, 3);
        xdoClickAt(win, await centreOf(page, ".context-menu .menu-label", `${entry} in the pane's menu`, entry));
      }, `${entry} from the pane's menu`);
      assert(!r.split, `${entry} from the pane's menu split a pane of the least size`);
    }
    // The header's folded buttons.
    const folded = await trySplit(async () => {
      await noToasts();
      xdoClickAt(win, await centreOf(page, `.pane-frame[data-pane-id="${smallest}"] .pane-more`));
      xdoClickAt(win, await centreOf(page, ".context-menu .menu-label", "Split down in the header's menu", "Split down"));
    }, "Split down from the header's menu");
    assert(!folded.split, "the header's Split down split a pane of the least size");
    // The palette.
    const palette = await trySplit(async () => {
      keys("ctrl+shift+p");
      await waitFor(() => page.execute(() => document.activeElement?.closest(".palette") !== null), "the palette");
      execFileSync("xdotool", ["type", "--delay", "20", "split right"]);
      await waitFor(() => page.execute(() => document.querySelector(".palette-row.selected, .palette-row")?.textContent.includes("Split right")), "Split right in the palette");
      keys("Return");
    }, "Split right from the palette");
    assert(!palette.split, "the palette split a pane of the least size");

    await noToasts();
    const least = await leastSize();
    now = await tabState();
    const boxes = await waitFor(async () => {
      const b = await paneBoxes();
      return b.length === now.panes.length ? b : null;
    }, "every pane drawn");
    console.log(`# split at 800×600: ${boxes.length} panes, ${boxes.map((b) => `${Math.round(b.width)}×${Math.round(b.height)}`).join(" ")}; least ${least.width}×${least.height}`);
    assertReachable(boxes, least, "at the limit");
    // Every pane closed with real clicks: its Close, or Close pane in the
    // menu its buttons folded into.
    for (const id of now.panes) {
      const [b] = (await paneBoxes()).filter((x) => x.id === id);
      assert(b, `pane ${id} drawn`);
      if (b.close?.ok) xdoClickAt(win, b.close);
      else {
        xdoClickAt(win, b.more);
        xdoClickAt(win, await centreOf(page, ".context-menu .menu-label", "Close pane in the header's menu", "Close pane"));
      }
      await waitFor(() => page.execute((id) => !window.__corvane_e2e.getState().panes[id], id), `pane ${id} closed by its Close`);
    }
    assert((await tabState()).tab !== now.tab, "the tab went with its last pane");
  });

  await test("a pane narrowed by its divider shows its header's text whole while it has room, and never a sliver of it", async () => {
    await resize([800, 600]);
    await inPage(page, "show", surfaces(ids)[0]);
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.reveal_pane(id), ids.shell);
    const faults = [];
    const widths = [];
    const split = await centreOf(page, ".tab-view .splitter-row");
    for (const width of [226, 190, 150, 104]) {
      // A real drag of the divider between the shell and the agent.
      const frame = await page.execute((id) => document.querySelector(`.pane-frame[data-pane-id="${id}"]`).getBoundingClientRect().right, ids.agent);
      const x = Math.round(frame - width - 3);
      const from = await centreOf(page, ".tab-view .splitter-row");
      execFileSync("xdotool", ["mousemove", "--window", win, String(from.x), String(from.y), "mousedown", "1"]);
      execFileSync("xdotool", ["mousemove", "--window", win, String(Math.round((from.x + x) / 2)), String(from.y), "mousemove", "--window", win, String(x), String(from.y), "mouseup", "1"]);
      const got = await waitFor(async () => {
        const w = await page.execute((id) => document.querySelector(`.pane-frame[data-pane-id="${id}"]`).getBoundingClientRect().width, ids.agent);
        return Math.abs(w - width) < 2 || (width < 120 && w < 130) ? w : null;
      }, `the agent's pane at ${width} px`);
      widths.push(Math.round(got));
      await page.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
      for (const p of await inPage(page, "layout")) faults.push(`${Math.round(got)} px: ${p.what} "${p.text}" ${p.problem}`);
    }
    // A double click evens the split again.
    execFileSync("xdotool", ["mousemove", "--window", win, String(split.x), String(split.y)]);
    const now = await centreOf(page, ".tab-view .splitter-row");
    execFileSync("xdotool", ["mousemove", "--window", win, String(now.x), String(now.y), "click", "--repeat", "2", "--delay", "80", "1"]);
    console.log(`# the agent's pane dragged to ${widths.join(", ")} px`);
    if (widths.at(-1) < 119.5) faults.push(`dragged below the least width: ${widths.at(-1)} px`);
    assert(!faults.length, faults.slice(0, 6).join("; "));
  });

  await test("a window made smaller keeps every pane at its least size, its header and Close on screen", async () => {
    await resize([1600, 1000]);
    await inPage(page, "show", surfaces(ids)[0]);
    const tab = await newTab();
    for (let i = 0; i < 3; i++) assert((await trySplit(() => keys("ctrl+shift+d"), "a split right")).split, "a split right at 1600 px");
    for (let i = 0; i < 2; i++) assert((await trySplit(() => keys("ctrl+shift+e"), "a split down")).split, "a split down at 1600 px");
    await resize([800, 600]);
    const least = await leastSize();
    const count = (await tabState()).panes.length;
    const boxes = await waitFor(async () => {
      const b = await paneBoxes();
      return b.length === count && b.every((x) => x.width <= 400) ? b : null;
    }, "the panes laid out again");
    console.log(`# 6 panes split at 1600×1000, then at 800×600: ${boxes.map((b) => `${Math.round(b.width)}×${Math.round(b.height)}`).join(" ")}`);
    assertReachable(boxes, least, "in the smaller window");
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.reveal_pane(id), ids.shell);
    await page.execute((t) => {
      const close = [...document.querySelectorAll(`.tab[data-tab-id="${t}"] .tab-close`)][0];
      close?.click();
    }, tab.tab);
    await waitFor(async () => !(await page.execute((t) => window.__corvane_e2e.getState().tabs.some((x) => x.id === t), tab.tab)), "the tab closed");
  });

  await test("every title-bar control whole and apart from every other at 800, 1024 and 1600 px, with one, two and thirty tabs", async () => {
    const faults = [];
    const lines = [];
    // Read once the layout has settled: the same two frames apart.
    const controls = async () => {
      let last = null;
      for (;;) {
        const now = await read();
        if (JSON.stringify(now) === JSON.stringify(last)) return now;
        last = now;
        await page.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
      }
    };
    const read = () =>
      page.execute(() => {
        const sel = ".titlebar button, .titlebar .tab:not(.tab-out), .titlebar .space-switcher";
        const out = [];
        for (const el of document.querySelectorAll(sel)) {
          if (el.closest(".tab") && el.tagName === "BUTTON") continue;
          const r = el.getBoundingClientRect();
          if (r.width < 1 || getComputedStyle(el).visibility === "hidden") continue;
          // Whole: not clipped by anything around it.
          let clipped = false;
          for (let n = el.parentElement; n && n !== document.body; n = n.parentElement) {
            const st = getComputedStyle(n);
            if (st.overflowX === "visible") continue;
            const c = n.getBoundingClientRect();
            if (r.left < c.left - 0.5 || r.right > c.right + 0.5) clipped = true;
          }
          out.push({
            what: el.getAttribute("aria-label") || el.textContent.trim().slice(0, 20) || el.className,
            left: r.left, right: r.right, top: r.top, bottom: r.bottom,
            whole: !clipped && r.left >= -0.5 && r.right <= innerWidth + 0.5,
            tab: el.classList.contains("tab"),
          });
        }
        return out;
      });
    const setTabs = (n) =>
      page.execute((n) => {
        const { getState } = window.__corvane_e2e;
        const { plugins } = window.__corvane_e2e_terminal;
        const s = getState();
        const own = s.tabs.filter((t) => t.spaceId === s.activeSpaceId);
        for (let i = own.length; i < n; i++) plugins.new_pane({ where: "tab" });
        return getState().tabs.filter((t) => t.spaceId === s.activeSpaceId).length;
      }, n);
    const base = await page.execute(() => {
      const s = window.__corvane_e2e.getState();
      return s.tabs.filter((t) => t.spaceId === s.activeSpaceId).map((t) => t.id);
    });
    try {
      for (const tabs of [base.length, 2, 30]) {
        assertEqual(await setTabs(tabs), Math.max(tabs, base.length), "the tabs");
        for (const sidebar of [true, false]) {
          await page.execute((on) => window.__corvane_e2e.set_ui({ sidebar: on }), sidebar);
          for (const size of [[800, 600], [1024, 768], [1600, 1000]]) {
            await resize(size);
            const boxes = await waitFor(async () => {
              const b = await controls();
              return b.some((x) => x.tab) ? b : null;
            }, "the title bar drawn");
            const at = `${size[0]} px, ${tabs} tabs${sidebar ? "" : ", no sidebar"}`;
            const shown = boxes.filter((b) => b.tab);
            lines.push(`${at}: ${shown.length} tabs shown`);
            for (const b of boxes) {
              if (!b.whole) faults.push(`${at}: ${b.what} cut`);
              if (b.tab && b.right - b.left < 96 - 0.5) faults.push(`${at}: tab ${b.what} squashed to ${Math.round(b.right - b.left)} px`);
            }
            for (let i = 0; i < boxes.length; i++)
              for (let j = i + 1; j < boxes.length; j++) {
                const [a, b] = [boxes[i], boxes[j]];
                const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
                const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
                if (w > 0.5 && h > 0.5) faults.push(`${at}: ${a.what} and ${b.what} overlap by ${w.toFixed(1)} px`);
              }
            // Tabs not shown are in the tab list.
            const listed = await page.execute(() => document.querySelector(".tab-list-btn .tab-list-count")?.textContent ?? null);
            if (shown.length < Math.max(tabs, base.length) && listed !== String(Math.max(tabs, base.length)))
              faults.push(`${at}: ${shown.length} tabs shown and no tab list`);
          }
        }
      }
    } finally {
      await page.execute((keep) => {
        const s = window.__corvane_e2e.getState();
        window.__corvane_e2e.set_ui({ sidebar: true });
        for (const t of s.tabs.filter((t) => t.spaceId === s.activeSpaceId && !keep.includes(t.id)))
          document.querySelector(`.tab[data-tab-id="${t.id}"] .tab-close`)?.click();
      }, base);
    }
    console.log(`# title bar: ${lines.join("; ")}`);
    assert(!faults.length, faults.slice(0, 8).join("; "));
  });

  await test("what is faded or dimmed reads at 4.5:1 as drawn in every theme: an Overview screen's top, an unfocused pane's colours, a filled button's small count", async () => {
    await resize([1600, 1000]);
    const dimmed = (on) => page.execute((id) => document.querySelector(`.pane-frame[data-pane-id="${id}"]`)?.classList.contains("dim"), ids.agent).then((d) => d === on);
    const focus = async (pane, dim) => {
      await page.execute((id) => window.__corvane_e2e_terminal.plugins.reveal_pane(id), pane);
      await waitFor(() => dimmed(dim), dim ? "the agent's pane dimmed" : "the agent's pane bright");
    };
    const faults = [];
    const worst = [];
    for (const theme of themes) {
      await page.execute((t) => window.__corvane_e2e.update_settings({ theme: t }), theme);
      await inPage(page, "show", surfaces(ids)[0]);
      // The agent's colours focused, then dimmed beside the focused shell.
      // Colours that read undimmed read dimmed, and no colour loses to the
      // dim what it had; the others are the program's own choice.
      await focus(ids.agent, false);
      const all = await inPage(page, "colourRuns", ids.agent);
      assert(all.length >= 16, `${theme}: the agent's coloured words drawn (${all.length})`);
      let png = decodePng(await screenshot(page));
      const bright = all.map((r) => drawnRatio(png, r));
      await focus(ids.shell, true);
      png = decodePng(await screenshot(page));
      const measured = all
        .map((r, i) => ({ ...r, drawn: drawnRatio(png, r), bar: Math.min(BARS.text, bright[i] - 0.05) }))
        .filter((r) => r.paper >= BARS.text);
      await inPage(page, "show", surfaces(ids).find((s) => s.name === "overview"));
      const faded = await inPage(page, "fadedText");
      assert(faded.length >= 2, `${theme}: the Overview's faded line and count found`);
      png = decodePng(await screenshot(page));
      measured.push(...faded.map((r) => ({ ...r, drawn: drawnRatio(png, r), bar: BARS.text })));
      const low = measured.reduce((a, m) => (m.drawn < a.drawn ? m : a));
      worst.push(`${theme} ${fmt(low.drawn)} (${low.text})`);
      for (const m of measured) if (m.drawn < m.bar) faults.push(`${theme}: ${m.text}${m.colour ? ` ${m.colour}` : ""} draws at ${fmt(m.drawn)}`);
    }
    console.log(`# faded and dimmed text as drawn, the least per theme: ${worst.join(", ")}`);
    assert(!faults.length, faults.slice(0, 10).join("; "));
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
