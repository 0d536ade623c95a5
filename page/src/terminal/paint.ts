// Output written to a terminal is drawn at once instead of at the next
// animation frame. The emulator waits for a frame before it draws, and the
// web view takes about another frame to show what was drawn in one, which
// made a keystroke's echo wait for both; drawn outside a frame, it is shown
// at once. Only a pane being typed into draws this way, small writes and at
// most one a frame: other output is left to the frames, which draw every
// pane's changes together.
import type { Terminal } from "@xterm/xterm";

export const PAINT_NOW_BYTES = 4096;
export const PAINT_NOW_GAP_MS = 16;
// How long after a keystroke the pane counts as being typed into.
export const TYPING_MS = 1000;

// The emulator's pending draw (xterm.js 6: its render service's frame
// debouncer). Anything else is left alone.
interface PendingDraw {
  _animationFrame?: number;
  _innerRefresh(): void;
}

function pending_draw(term: Terminal): PendingDraw | null {
  const d = (term as unknown as { _core?: { _renderService?: { _renderDebouncer?: PendingDraw } } })._core?._renderService
    ?._renderDebouncer;
  return d && typeof d._innerRefresh === "function" ? d : null;
}

export class PaintNow {
  private last = -Infinity;

  constructor(
    private readonly now: () => number,
    private readonly cancel_frame: (id: number) => void,
  ) {}

  // A write of bytes was parsed: draws what it changed now, when the pane
  // was typed into lately, a draw is waiting for a frame and none was drawn
  // this way within the gap.
  parsed(term: Terminal, bytes: number, lastInputAt: number): boolean {
    if (bytes > PAINT_NOW_BYTES) return false;
    const t = this.now();
    if (t - lastInputAt > TYPING_MS) return false;
    const d = pending_draw(term);
    if (!d || d._animationFrame === undefined) return false;
    if (t - this.last < PAINT_NOW_GAP_MS) return false;
    this.last = t;
    this.cancel_frame(d._animationFrame);
    d._innerRefresh();
    return true;
  }
}
