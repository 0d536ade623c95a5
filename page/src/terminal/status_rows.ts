// The rows of a terminal that the status engine reads.
import type { IMarker, Terminal } from "@xterm/xterm";

// Remembers the row where the shell last started drawing its prompt (OSC
// 133;A); the marker follows the row as the screen scrolls.
export function watch_prompt_marks(term: Terminal): { line(): number; dispose(): void } {
  let mark: IMarker | undefined;
  const handler = term.parser.registerOscHandler(133, (data) => {
    if (data.startsWith("A") && term.buffer.active.type === "normal") {
      mark?.dispose();
      mark = term.registerMarker(0);
    }
    return false;
  });
  return {
    line: () => (mark && !mark.isDisposed ? mark.line : -1),
    dispose: () => {
      handler.dispose();
      mark?.dispose();
    },
  };
}

// A full-screen program may park its cursor far above the dialog it draws:
// its whole screen is read. Otherwise the rows from n above the end row to
// the end row (just below the cursor), as every screen reader here takes
// them, from the shell's latest prompt on, so that what a finished program
// left above the prompt is never read.
export function status_rows(term: Terminal, n: number, promptLine: number): string[] {
  const buf = term.buffer.active;
  let start: number;
  let end: number;
  if (buf.type === "alternate") {
    start = buf.baseY;
    end = buf.baseY + term.rows - 1;
  } else {
    end = Math.min(buf.baseY + term.rows - 1, buf.baseY + buf.cursorY + 8);
    start = Math.max(0, end - n, promptLine);
  }
  const out: string[] = [];
  for (let y = start; y <= end; y++) out.push((buf.getLine(y)?.translateToString(true) ?? "").replace(/\s+$/, ""));
  return out;
}
