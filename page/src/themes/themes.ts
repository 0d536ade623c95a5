// Terminal colour themes and the page colours derived from them.
import { contrast, readable } from "./contrast";

export interface TermColors {
  background: string;
  foreground: string;
  cursor: string;
  cursorAccent: string;
  selectionBackground: string;
  selectionInactiveBackground: string;
  black: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  magenta: string;
  cyan: string;
  white: string;
  brightBlack: string;
  brightRed: string;
  brightGreen: string;
  brightYellow: string;
  brightBlue: string;
  brightMagenta: string;
  brightCyan: string;
  brightWhite: string;
}

export interface Theme {
  id: string;
  name: string;
  light?: boolean;
  by?: string;
  term: TermColors;
}

function theme(
  id: string,
  name: string,
  background: string,
  foreground: string,
  cursor: string,
  selection: string,
  normal: string,
  bright: string,
  extra: { light?: boolean; by?: string } = {},
): Theme {
  const n = normal.split(" ");
  const b = bright.split(" ");
  return {
    id,
    name,
    ...extra,
    term: {
      background,
      foreground,
      cursor,
      cursorAccent: background,
      selectionBackground: selection,
      selectionInactiveBackground: selection,
      black: n[0], red: n[1], green: n[2], yellow: n[3], blue: n[4], magenta: n[5], cyan: n[6], white: n[7],
      brightBlack: b[0], brightRed: b[1], brightGreen: b[2], brightYellow: b[3],
      brightBlue: b[4], brightMagenta: b[5], brightCyan: b[6], brightWhite: b[7],
    },
  };
}

export const THEMES: readonly Theme[] = [
  theme("corvane-ink", "Corvane Ink", "#0e1014", "#e3e6ea", "#8f97ff", "#8f97ff30",
    "#1c1f26 #ff6b6b #b5e853 #ffcb6b #6ab0ff #c792ea #5ccfe6 #c8ccd4",
    "#5c6370 #ff8a8a #c9f07a #ffd98c #8ec5ff #d7a8f5 #82defa #ffffff"),
  theme("tokyo-night", "Tokyo Night", "#1a1b26", "#c0caf5", "#c0caf5", "#33467c",
    "#15161e #f7768e #9ece6a #e0af68 #7aa2f7 #bb9af7 #7dcfff #a9b1d6",
    "#414868 #f7768e #9ece6a #e0af68 #7aa2f7 #bb9af7 #7dcfff #c0caf5", { by: "Theme by enkia" }),
  theme("catppuccin-mocha", "Catppuccin Mocha", "#1e1e2e", "#cdd6f4", "#f5e0dc", "#585b7066",
    "#45475a #f38ba8 #a6e3a1 #f9e2af #89b4fa #f5c2e7 #94e2d5 #bac2de",
    "#585b70 #f38ba8 #a6e3a1 #f9e2af #89b4fa #f5c2e7 #94e2d5 #a6adc8", { by: "Theme by Catppuccin" }),
  theme("dracula", "Dracula", "#282a36", "#f8f8f2", "#f8f8f2", "#44475a",
    "#21222c #ff5555 #50fa7b #f1fa8c #bd93f9 #ff79c6 #8be9fd #f8f8f2",
    "#6272a4 #ff6e6e #69ff94 #ffffa5 #d6acff #ff92df #a4ffff #ffffff", { by: "Theme by Zeno Rocha" }),
  theme("one-dark", "One Dark", "#282c34", "#abb2bf", "#528bff", "#3e4451",
    "#282c34 #e06c75 #98c379 #e5c07b #61afef #c678dd #56b6c2 #abb2bf",
    "#5c6370 #e06c75 #98c379 #e5c07b #61afef #c678dd #56b6c2 #ffffff", { by: "Theme by Atom" }),
  theme("github-dark", "GitHub Dark", "#0d1117", "#e6edf3", "#2f81f7", "#1f6feb55",
    "#484f58 #ff7b72 #3fb950 #d29922 #58a6ff #bc8cff #39c5cf #b1bac4",
    "#6e7681 #ffa198 #56d364 #e3b341 #79c0ff #d2a8ff #56d4dd #ffffff", { by: "Theme by GitHub" }),
  theme("rose-pine", "Rosé Pine", "#191724", "#e0def4", "#e0def4", "#403d52",
    "#26233a #eb6f92 #31748f #f6c177 #9ccfd8 #c4a7e7 #ebbcba #e0def4",
    "#6e6a86 #eb6f92 #31748f #f6c177 #9ccfd8 #c4a7e7 #ebbcba #e0def4", { by: "Theme by Rosé Pine" }),
  theme("kanagawa", "Kanagawa", "#1f1f28", "#dcd7ba", "#c8c093", "#2d4f67",
    "#16161d #c34043 #76946a #c0a36e #7e9cd8 #957fb8 #6a9589 #c8c093",
    "#727169 #e82424 #98bb6c #e6c384 #7fb4ca #938aa9 #7aa89f #dcd7ba", { by: "Theme by rebelot" }),
  theme("gruvbox-dark", "Gruvbox Dark", "#282828", "#ebdbb2", "#ebdbb2", "#504945",
    "#282828 #cc241d #98971a #d79921 #458588 #b16286 #689d6a #a89984",
    "#928374 #fb4934 #b8bb26 #fabd2f #83a598 #d3869b #8ec07c #ebdbb2", { by: "Theme by morhetz" }),
  theme("nord", "Nord", "#2e3440", "#d8dee9", "#d8dee9", "#434c5e",
    "#3b4252 #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #88c0d0 #e5e9f0",
    "#4c566a #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #8fbcbb #eceff4", { by: "Theme by Arctic Ice Studio" }),
  theme("everforest", "Everforest", "#2d353b", "#d3c6aa", "#d3c6aa", "#475258",
    "#475258 #e67e80 #a7c080 #dbbc7f #7fbbb3 #d699b6 #83c092 #d3c6aa",
    "#859289 #e67e80 #a7c080 #dbbc7f #7fbbb3 #d699b6 #83c092 #d3c6aa", { by: "Theme by sainnhe" }),
  theme("night-owl", "Night Owl", "#011627", "#d6deeb", "#80a4c2", "#1d3b53",
    "#011627 #ef5350 #22da6e #c5e478 #82aaff #c792ea #21c7a8 #ffffff",
    "#575656 #ef5350 #22da6e #ffeb95 #82aaff #c792ea #7fdbca #ffffff", { by: "Theme by Sarah Drasner" }),
  theme("solarized-dark", "Solarized Dark", "#002b36", "#839496", "#93a1a1", "#073642",
    "#073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5",
    "#586e75 #cb4b16 #859900 #b58900 #268bd2 #6c71c4 #2aa198 #fdf6e3", { by: "Theme by Ethan Schoonover" }),
  theme("phosphor", "Phosphor", "#060a06", "#9cf59c", "#9cf59c", "#1e3a1e",
    "#0c140c #e06c6c #7ee07e #d7e07e #6fc2c2 #b98ad6 #7ee0c2 #b8f5b8",
    "#3b5a3b #ff8f8f #a6ffa6 #efff9e #9ae6e6 #d3a8f0 #a6ffe0 #e6ffe6"),
  theme("graphite", "Graphite", "#15161a", "#e4e4ea", "#f2f2f7", "#3d4a6b99",
    "#1f2026 #ff6b6b #5fd38d #f5c46b #6aa8ff #c49bff #5fd3d0 #d6d6de",
    "#6b6e7a #ff8787 #7fe3a5 #ffd68a #8cbcff #d6b8ff #82e6e2 #ffffff"),
  theme("catppuccin-latte", "Catppuccin Latte", "#eff1f5", "#4c4f69", "#dc8a78", "#acb0be88",
    "#5c5f77 #d20f39 #40a02b #df8e1d #1e66f5 #ea76cb #179299 #acb0be",
    "#6c6f85 #d20f39 #40a02b #df8e1d #1e66f5 #ea76cb #179299 #bcc0cc", { light: true, by: "Theme by Catppuccin" }),
  theme("github-light", "GitHub Light", "#ffffff", "#1f2328", "#0969da", "#0969da33",
    "#24292f #cf222e #116329 #4d2d00 #0969da #8250df #1b7c83 #6e7781",
    "#57606a #a40e26 #1a7f37 #633c01 #218bff #a475f9 #3192aa #8c959f", { light: true, by: "Theme by GitHub" }),
  theme("solarized-light", "Solarized Light", "#fdf6e3", "#657b83", "#586e75", "#eee8d5",
    "#073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5",
    "#002b36 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3", { light: true, by: "Theme by Ethan Schoonover" }),
];

// The theme with that id, else the first one.
export function theme_by_id(id: string): Theme {
  return THEMES.find((t) => t.id === id) ?? THEMES[0];
}

// Mixes two "#rrggbb[aa]" colours channel by channel; alpha is ignored.
export function mix(a: string, b: string, t: number): string {
  const channel = (c: string, i: number) => parseInt(c.slice(1 + i * 2, 3 + i * 2), 16);
  let out = "#";
  for (let i = 0; i < 3; i++) {
    const v = Math.floor(channel(a, i) * (1 - t) + channel(b, i) * t + 0.5);
    out += Math.min(255, Math.max(0, v)).toString(16).padStart(2, "0");
  }
  return out;
}

// Text at least this much apart from its background; focus rings, this.
export const TEXT_CONTRAST = 4.5;
export const RING_CONTRAST = 3;
// Small text (10–11 px counts and screen previews) is drawn with soft glyph
// edges that never reach its full colour: it reads at its bar as drawn only
// with this much on paper.
export const SMALL_TEXT_CONTRAST = 5;

// The page's own colours for text on the chrome, each made readable on the
// chrome of the theme at hand.
const CHROME_TEXT: Record<string, string> = {
  "--fg": "#d7dae0",
  "--fg-2": "#b9bcc4",
  "--fg-3": "#8a8d96",
  "--fg-4": "#6b6e78",
  "--muted": "#8b919c",
  "--accent-text": "#5e9eff",
  "--amber": "#f5a524",
  "--green": "#3ecf8e",
  "--red": "#f26b70",
  "--error": "#f87171",
  "--blue": "#5aa9ff",
  "--violet": "#b58cff",
};
const ACCENT = "#5e9eff";

// The code view's highlight colours, made readable on the theme's
// terminal background.
export const SYNTAX: Record<string, string> = {
  keyword: "#c792ea",
  string: "#a5d6a7",
  number: "#f78c6c",
  comment: "#6b6b78",
  function: "#82aaff",
  definition: "#e6e6ee",
  type: "#ffcb6b",
  property: "#8fd3ff",
  tag: "#f07178",
  operator: "#a3a3b5",
  meta: "#89ddff",
  invalid: "#f26b70",
};

// Dimmed panes fade their text towards the terminal's background, down to
// this opacity but never below the readable bar.
const DIM_OPACITY = 0.6;
// A terminal's text as drawn reads about 2 % under its colour on paper
// (soft glyph edges, rounding of the faded colour): a dimmed colour keeps
// a little more.
const DIMMED_CONTRAST = TEXT_CONTRAST * 1.03;

const ANSI: readonly (keyof TermColors)[] = [
  "black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
  "brightBlack", "brightRed", "brightGreen", "brightYellow", "brightBlue", "brightMagenta", "brightCyan", "brightWhite",
];

// The terminal's text colour: the theme's foreground, readable on its
// background.
export function term_foreground(t: TermColors): string {
  return readable(t.foreground, [t.background], TEXT_CONTRAST);
}

// How far a dimmed pane fades: every colour of the theme that reads on its
// background (its text and the programs' sixteen colours) still reads
// faded, not only the text.
function dim_opacity(fg: string, t: TermColors): number {
  const bg = t.background;
  const read = [fg, ...ANSI.map((k) => t[k])].filter((c) => contrast(c, bg) >= TEXT_CONTRAST);
  for (let i = Math.round(DIM_OPACITY * 100); i < 100; i++) {
    const o = i / 100;
    if (read.every((c) => contrast(mix(bg, c, o), bg) >= DIMMED_CONTRAST)) return o;
  }
  return 1;
}

// How strongly a preview's top fades in: the small text under the fade
// still reads. The background colour with that much alpha.
function fade_colour(fg: string, bg: string): string {
  let a = 0;
  for (let i = 95; i > 0; i--)
    if (contrast(mix(fg, bg, i / 100), bg) >= SMALL_TEXT_CONTRAST) {
      a = i / 100;
      break;
    }
  return bg.slice(0, 7) + Math.round(a * 255).toString(16).padStart(2, "0");
}

// The page colour variables of a theme. Light themes keep the dark chrome;
// what is drawn on the terminal's background (editor, previews) follows it.
export function theme_vars(t: Theme): Record<string, string> {
  const base = t.light ? "#0e1014" : t.term.background;
  const vars: Record<string, string> = {
    "--term-bg": t.term.background,
    "--bg-chrome": mix(base, "#000000", 0.46),
    "--bg-content": mix(base, "#000000", 0.52),
    "--bg-elev": mix(base, "#ffffff", 0.028),
    "--bg-input": mix(base, "#000000", 0.28),
    "--bg-raised": mix(base, "#ffffff", 0.058),
    "--bg-raised-2": mix(base, "#ffffff", 0.09),
    "--line": mix(base, "#ffffff", 0.055),
    "--line-2": mix(base, "#ffffff", 0.09),
    "--line-3": mix(base, "#ffffff", 0.15),
  };
  // Every chrome background text sits on, and a step lighter for the tints
  // of hovered and selected rows.
  const chrome = ["--bg-chrome", "--bg-content", "--bg-elev", "--bg-input", "--bg-raised", "--bg-raised-2"].map((v) => vars[v]);
  chrome.push(mix(base, "#ffffff", 0.12));
  for (const [name, colour] of Object.entries(CHROME_TEXT)) vars[name] = readable(colour, chrome, TEXT_CONTRAST);
  // Its buttons carry small counts too.
  vars["--accent-fill"] = readable(ACCENT, ["#ffffff"], SMALL_TEXT_CONTRAST);
  vars["--ring"] = readable(ACCENT, chrome, RING_CONTRAST);

  const bg = t.term.background;
  const fg = term_foreground(t.term);
  const line = mix(bg, fg, 0.05);
  const term = [bg, line];
  vars["--term-fg"] = readable(fg, term, TEXT_CONTRAST);
  vars["--term-fg-2"] = readable(mix(fg, bg, 0.2), term, TEXT_CONTRAST);
  vars["--term-fg-3"] = readable(mix(fg, bg, 0.4), term, TEXT_CONTRAST);
  vars["--term-line"] = line;
  vars["--term-selection"] = t.term.selectionBackground;
  vars["--term-amber"] = readable(CHROME_TEXT["--amber"], term, TEXT_CONTRAST);
  vars["--term-ring"] = readable(ACCENT, term, RING_CONTRAST);
  for (const [name, colour] of Object.entries(SYNTAX)) vars[`--syn-${name}`] = readable(colour, term, TEXT_CONTRAST);
  vars["--dim-opacity"] = String(dim_opacity(fg, t.term));
  vars["--term-fade"] = fade_colour(vars["--term-fg"], bg);
  return vars;
}

export function apply_theme_vars(t: Theme, root: HTMLElement = document.documentElement): void {
  for (const [name, value] of Object.entries(theme_vars(t))) root.style.setProperty(name, value);
}
