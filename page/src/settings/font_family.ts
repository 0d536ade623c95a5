// The terminal font setting is a CSS font list. Its field shows the font the
// user chose by name; a name typed there goes in front of the default list,
// so glyphs that font lacks still come from the shipped and system fonts.
import { DEFAULT_SETTINGS } from "../state/settings";

const DEFAULT_LIST = DEFAULT_SETTINGS.fontFamily;
// What the default list shows first, by the name users know it by.
export const DEFAULT_FONT_NAME = "JetBrains Mono";
const QUOTED = /^"((?:[^"\\]|\\.)*)"$/;

function quote(name: string): string {
  return `"${name.replace(/["\\]/g, "\\$&")}"`;
}

export function font_field_text(value: string): string {
  if (value === DEFAULT_LIST) return DEFAULT_FONT_NAME;
  const tail = `, ${DEFAULT_LIST}`;
  const head = value.endsWith(tail) ? value.slice(0, -tail.length) : "";
  const one = head.match(QUOTED);
  return one ? one[1].replace(/\\(.)/g, "$1") : value;
}

// A list typed whole (with a comma) is kept as typed.
export function font_from_field(text: string): string {
  const name = text.trim();
  if (name === "" || name === DEFAULT_FONT_NAME) return DEFAULT_LIST;
  if (name.includes(",")) return text;
  return `${quote(name)}, ${DEFAULT_LIST}`;
}
