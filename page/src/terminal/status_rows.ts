// The rows of a terminal that the status engine reads.
import type { IMarker, Terminal } from "@xterm/xterm";

export interface PromptMarks {
  line(): number;
  // The screen was wiped (a restart, a clear): no prompt is on it.
  forget(): void;
  dispose(): void;
}

// Remembers the row where the shell last started drawing its prompt (OSC
// 133;A); the marker follows the row as the screen scrolls. A reset gives
// the terminal new buffers and leaves the marker on the old one, where its
// row would cut the new screen: a full reset (ESC c) forgets it too.
export function watch_prompt_marks(term: Terminal): PromptMarks {
  let mark: IMarker | undefined;
  const forget = () => {
    mark?.dispose();
    mark = undefined;
  };
  const handler = term.parser.registerOscHandler(133, (data) => {
    if (data.startsWith("A") && term.buffer.active.type === "normal") {
      mark?.dispose();
      mark = term.registerMarker(0);
    }
    return false;
  });
  const reset = term.parser.registerEscHandler({ final: "c" }, () => {
    forget();
    return false;
  });
  return {
    line: () => (mark && !mark.isDisposed ? mark.line : -1),
    forget,
    dispose: () => {
      handler.dispose();
      reset.dispose();
      forget();
    },
  };
}

// A full-screen program may park its cursor far above the dialog it draws:
// its whole screen is read. Otherwise the rows from n above the end row to
// the end row (just below the cursor), as every screen reader here takes
// them, from the shell's latest prompt on, so that what a finished program
// left above the prompt is never read. A line the terminal wrapped is one
// row, whole: its words are never cut at the screen's edge.
export function status_rows(term: Terminal, n: number, promptLine: number): string[] {
  const buf = term.buffer.active;
  let start: number;
  let end: number;
  if (buf.type === "alternate") {
    start = buf.baseY;
    end = buf.baseY + term.rows - 1;
  } else {
    const cursor = buf.baseY + buf.cursorY;
    end = Math.min(buf.baseY + term.rows - 1, cursor + 8);
    // A mark below the cursor is no prompt of this screen.
    start = Math.max(0, end - n, promptLine <= cursor ? promptLine : -1);
  }
  // From the head of the line the first row continues.
  while (start > 0 && start !== promptLine && buf.getLine(start)?.isWrapped) start--;
  const out: string[] = [];
  let line = "";
  for (let y = start; y <= end; y++) {
    const row = buf.getLine(y);
    const continued = buf.getLine(y + 1)?.isWrapped ?? false;
    // A row the line goes on from keeps its blanks up to the edge.
    line += row?.translateToString(!continued) ?? "";
    if (continued && y < end) continue;
    out.push(line.replace(/\s+$/, ""));
    line = "";
  }
  return out;
}
