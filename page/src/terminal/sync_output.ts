// A synchronized update (DEC mode 2026: CSI ? 2026 h … CSI ? 2026 l) holds
// the drawing of what a program writes until it ends. At its end the
// emulator draws every row of the screen again, though it kept the rows the
// update changed: Ink programs wrap each keystroke's redraw of their input
// box in one, so each key cost a whole screen drawn, the page fell behind
// and the next keys reached the program bunched together, which some
// programs insert out of order. Only the changed rows are drawn now. An end
// that also resets other modes, and an emulator without these members, keep
// the emulator's own way.
import type { Terminal } from "@xterm/xterm";

// xterm.js 6: its private modes, and the render service's record of the
// rows changed while an update held the drawing.
interface SyncParts {
  modes: { synchronizedOutput: boolean };
  held: { flush(): { start: number; end: number } | undefined };
}

function sync_parts(term: Terminal): SyncParts | null {
  const core = (
    term as unknown as {
      _core?: {
        coreService?: { decPrivateModes?: SyncParts["modes"] };
        _renderService?: { _syncOutputHandler?: SyncParts["held"] };
      };
    }
  )._core;
  const modes = core?.coreService?.decPrivateModes;
  const held = core?._renderService?._syncOutputHandler;
  if (typeof modes?.synchronizedOutput !== "boolean" || typeof held?.flush !== "function") return null;
  return { modes, held };
}

const SYNCHRONIZED_OUTPUT = 2026;

export function draw_only_synced_rows(term: Terminal): void {
  term.parser.registerCsiHandler({ prefix: "?", final: "l" }, (params) => {
    if (params.length !== 1 || params[0] !== SYNCHRONIZED_OUTPUT) return false;
    const parts = sync_parts(term);
    if (!parts) return false;
    parts.modes.synchronizedOutput = false;
    const rows = parts.held.flush();
    if (rows) term.refresh(rows.start, rows.end);
    return true;
  });
}
