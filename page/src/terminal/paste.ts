// Text pasted into a terminal can never end bracketed paste early: the
// markers are removed wherever they occur, including ones that removing an
// inner marker would form.
const MARKERS = /\x1b\[20[01]~/g;

export function safe_paste_text(text: string): string {
  let out = text;
  for (;;) {
    const next = out.replace(MARKERS, "");
    if (next === out) return out;
    out = next;
  }
}

// What the engine's own paste really inserts. The web view hands over the
// inserted text with its line breaks dropped (the clipboard's) or made
// spaces (the primary selection's); a known text (the clipboard's, the last
// selection's) that is the inserted text with them is what was pasted.
// Anything else is taken as inserted.
export function pasted_text(inserted: string, known: string[]): string {
  const flat = (k: string, sep: string) => k.replace(/\r?\n|\r/g, sep);
  return known.find((k) => k && k !== inserted && (flat(k, "") === inserted || flat(k, " ") === inserted)) ?? inserted;
}
