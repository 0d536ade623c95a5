// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import { PAINT_NOW_BYTES, PAINT_NOW_GAP_MS, PaintNow, TYPING_MS } from "./paint";

// A terminal as the emulator shapes it inside: a draw waiting for a frame.
function fake_term() {
  const draw = {
    _animationFrame: undefined as number | undefined,
    drawn: 0,
    _innerRefresh() {
      this._animationFrame = undefined;
      this.drawn++;
    },
  };
  const term = { _core: { _renderService: { _renderDebouncer: draw } } } as unknown as Terminal;
  return { term, draw };
}

describe("PaintNow", () => {
  it("draws a small write to a pane being typed into at once, at most once within the gap, and leaves other output to the frames", () => {
    let now = 1000;
    const cancelled: number[] = [];
    const paint = new PaintNow(() => now, (id) => cancelled.push(id));
    const { term, draw } = fake_term();
    const typed = now;
    const cases: [string, number, number, boolean][] = [
      // what, ms later, bytes, drawn now
      ["a keystroke's echo", 0, 1, true],
      ["more within the gap", PAINT_NOW_GAP_MS - 1, 1, false],
      ["more after the gap", PAINT_NOW_GAP_MS + 1, 1, true],
      ["a large write", PAINT_NOW_GAP_MS * 2, PAINT_NOW_BYTES + 1, false],
      ["output long after the last keystroke", TYPING_MS, 1, false],
    ];
    let frame = 0;
    for (const [what, later, bytes, drawn] of cases) {
      now += later;
      draw._animationFrame = ++frame;
      const before = draw.drawn;
      expect(paint.parsed(term, bytes, typed), what).toBe(drawn);
      expect(draw.drawn - before, what).toBe(drawn ? 1 : 0);
      expect(cancelled.includes(frame), what).toBe(drawn);
    }
  });

  it("does nothing when no draw waits for a frame", () => {
    const paint = new PaintNow(() => 0, () => {
      throw new Error("no frame to cancel");
    });
    const { term, draw } = fake_term();
    expect(paint.parsed(term, 1, 0)).toBe(false);
    expect(draw.drawn).toBe(0);
    expect(paint.parsed({} as Terminal, 1, 0)).toBe(false);
  });

  it("finds the pending draw inside the emulator the page uses", () => {
    // jsdom has no media queries; the emulator only listens to them.
    window.matchMedia ??= (() => ({ matches: false, addListener() {}, removeListener() {}, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
    const el = document.createElement("div");
    document.body.appendChild(el);
    const term = new Terminal();
    term.open(el);
    const draw = (term as unknown as { _core: { _renderService: { _renderDebouncer: { _innerRefresh?: unknown } } } })._core
      ._renderService._renderDebouncer;
    expect(typeof draw._innerRefresh).toBe("function");
    term.dispose();
  });
});
