// A program asking the terminal about itself (its attributes, the cursor's
// place, its colours, its keyboard modes, a mode's setting) waits a moment
// for the answer, and takes one that comes later for keys typed: Qwen Code
// waits 200 ms for the device attributes it asks at start, then finds
// "[?62;4;9;22c" in its input box. Output holding such a question is
// parsed at once, also in a pane out of sight, whose output otherwise waits
// its turn.

const ESC = 0x1b;
const isDigit = (c: number | undefined) => c !== undefined && ((c >= 0x30 && c <= 0x39) || c === 0x3b);

// Whether the bytes hold a question to the terminal: CSI c (device
// attributes, also with ">" or "="), CSI n (a status or the cursor's place),
// CSI ? u (keyboard flags), CSI > q (the terminal's version), CSI ? … $ p (a
// mode's setting), or OSC <n>;? (a colour).
export function terminal_question(b: Uint8Array): boolean {
  for (let i = b.indexOf(ESC); i >= 0; i = b.indexOf(ESC, i + 1)) {
    if (b[i + 1] === 0x5b) {
      let j = i + 2;
      const lead = b[j];
      if (lead === 0x3f || lead === 0x3e || lead === 0x3d) j++;
      const digits = j;
      while (isDigit(b[j])) j++;
      const final = b[j];
      if (final === 0x63 && lead !== 0x3f) return true;
      if (final === 0x6e && j > digits && (lead === 0x3f || lead === undefined || isDigit(lead))) return true;
      if (final === 0x75 && lead === 0x3f && j === digits) return true;
      if (final === 0x71 && lead === 0x3e) return true;
      if (final === 0x24 && b[j + 1] === 0x70) return true;
    } else if (b[i + 1] === 0x5d) {
      let j = i + 2;
      while (b[j] !== undefined && b[j] >= 0x30 && b[j] <= 0x39) j++;
      if (j > i + 2 && b[j] === 0x3b && b[j + 1] === 0x3f) return true;
    }
  }
  return false;
}
