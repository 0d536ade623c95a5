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
