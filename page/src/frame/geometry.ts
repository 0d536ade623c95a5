// Placement rules of the frame's floating pieces.

export const MENU_WIDTH = 240;
const MENU_MARGIN = 8;

// Its height as drawn: 5 px of padding and a 1 px border at each end, 30 px
// an entry, 11 px a separator.
export function menu_height(items: { separator?: boolean }[]): number {
  return 12 + items.reduce((h, i) => h + (i.separator ? 11 : 30), 0);
}

// Separators only between entries: none first, last or twice in a row, so
// a menu whose optional groups came out empty has no blank band.
export function tidy_separators<T extends { separator?: boolean }>(items: readonly T[]): T[] {
  const out: T[] = [];
  for (const item of items) if (!item.separator || (out.length > 0 && !out[out.length - 1].separator)) out.push(item);
  while (out.length > 0 && out[out.length - 1].separator) out.pop();
  return out;
}

// The top-left corner of a menu `h` px tall, moved left and up to stay 8 px
// inside the window, so a menu that fits is shown whole. A menu taller than
// the window scrolls: below its point while that leaves it half the window,
// else from the top.
export function place_menu(
  x: number,
  y: number,
  h: number,
  win: { width: number; height: number },
): { left: number; top: number; maxHeight: number } {
  const left = Math.max(MENU_MARGIN, Math.min(x, win.width - MENU_WIDTH - MENU_MARGIN));
  const room = win.height - 2 * MENU_MARGIN;
  let top = Math.max(MENU_MARGIN, Math.min(y, win.height - h - MENU_MARGIN));
  if (h > room) top = win.height - MENU_MARGIN - Math.max(MENU_MARGIN, y) >= win.height / 2 ? Math.max(MENU_MARGIN, y) : MENU_MARGIN;
  return { left, top, maxHeight: win.height - MENU_MARGIN - top };
}

// A tooltip centred on its element, 8 px above it, or below when the element
// is within 64 px of the top; the centre stays 80 px inside the window.
export function place_tooltip(
  rect: { left: number; top: number; width: number; height: number },
  winWidth: number,
): { centre: number; top: number; below: boolean } {
  const below = rect.top < 64;
  const centre = Math.max(80, Math.min(rect.left + rect.width / 2, winWidth - 80));
  return { centre, top: below ? rect.top + rect.height + 8 : rect.top - 8, below };
}

// "Close|Esc" → label and keys.
export function split_tooltip(text: string): { label: string; keys?: string } {
  const bar = text.indexOf("|");
  return bar < 0 ? { label: text } : { label: text.slice(0, bar), keys: text.slice(bar + 1) };
}

// A hint drawn as key caps: a capitalised word followed by "+".
export function hint_is_keys(hint: string): boolean {
  return /^[A-Z][a-z]*\+/.test(hint);
}

// Submitting a prompt needs text, unless it only confirms or had a value.
export function prompt_can_submit(text: string, confirmOnly: boolean, initial?: string): boolean {
  return confirmOnly || text.trim() !== "" || initial !== undefined;
}

export function count_label(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}
