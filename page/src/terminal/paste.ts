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
// inserted text with its line breaks dropped; the clipboard's text, when it
// is that text with them, is what was pasted. Anything else (the primary
// selection of a middle click) is taken as inserted.
export function pasted_text(inserted: string, clipboard: string): string {
  if (clipboard && clipboard !== inserted && clipboard.replace(/[\r\n]/g, "") === inserted) return clipboard;
  return inserted;
}
