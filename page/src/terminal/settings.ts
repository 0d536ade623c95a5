// The settings applied to the terminals: options, theme, cursor and font size.
import type { ITerminalOptions, ITheme } from "@xterm/xterm";
import { getState } from "../state/app_state";
import { DEFAULT_FONT_SIZE } from "../state/settings";
import { update_settings } from "../settings/update";
import { apply_theme_vars, term_foreground, theme_by_id } from "../themes/themes";
import { records } from "./records";
import { drop_webgl, fit_terminal, renderer_step } from "./renderer";

export function terminal_options(): ITerminalOptions {
  const s = getState().settings;
  return {
    fontFamily: s.fontFamily,
    fontSize: s.fontSize,
    lineHeight: s.lineHeight,
    letterSpacing: s.letterSpacing,
    fontWeight: "400",
    fontWeightBold: "600",
    cursorStyle: s.cursorStyle,
    cursorInactiveStyle: "outline",
    cursorBlink: s.cursorBlink && getState().windowFocused,
    scrollback: s.scrollback,
    theme: term_theme(s.theme),
    drawBoldTextInBrightColors: false,
    minimumContrastRatio: 1,
    customGlyphs: true,
    rescaleOverlappingGlyphs: true,
    smoothScrollDuration: 0,
    scrollSensitivity: 1,
    fastScrollSensitivity: 5,
    rightClickSelectsWord: false,
  };
}

// The theme's colours, its text readable on its background, with the
// scrollbar drawn in that colour.
function term_theme(id: string): ITheme {
  const t = theme_by_id(id).term;
  const fg = term_foreground(t);
  return {
    ...t,
    foreground: fg,
    scrollbarSliderBackground: `${fg}33`,
    scrollbarSliderHoverBackground: `${fg}55`,
    scrollbarSliderActiveBackground: `${fg}77`,
  };
}

// --- Settings ---


export function apply_terminal_settings(): void {
  const opts = terminal_options();
  const theme = theme_by_id(getState().settings.theme);
  apply_theme_vars(theme);
  const webgl = getState().settings.webgl;
  for (const rec of records.values()) {
    rec.term.options = opts;
    if (!webgl) drop_webgl(rec);
    else if (rec.container) renderer_step(rec);
    if (rec.container) requestAnimationFrame(() => fit_terminal(rec));
  }
}

export function set_cursor_blink(focused: boolean): void {
  const blink = getState().settings.cursorBlink && focused;
  for (const rec of records.values()) if (rec.term.options.cursorBlink !== blink) rec.term.options.cursorBlink = blink;
}

export function change_font_size(delta: number): void {
  const current = getState().settings.fontSize;
  const next = delta === 0 ? DEFAULT_FONT_SIZE : Math.min(32, Math.max(8, current + delta));
  update_settings({ fontSize: next });
}
