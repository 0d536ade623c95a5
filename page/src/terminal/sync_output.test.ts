// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import { draw_only_synced_rows } from "./sync_output";

const ROWS = 24;
let term: Terminal | null = null;

afterEach(() => {
  term?.dispose();
  term = null;
});

// A terminal the page's way, with the row ranges it asks to draw.
function open_terminal(mended: boolean): { term: Terminal; drawn: [number, number][] } {
  // jsdom has no media queries; the emulator only listens to them.
  window.matchMedia ??= (() => ({ matches: false, addListener() {}, removeListener() {}, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
  const el = document.createElement("div");
  document.body.appendChild(el);
  term = new Terminal({ cols: 40, rows: ROWS, allowProposedApi: true });
  term.open(el);
  if (mended) draw_only_synced_rows(term);
  const debouncer = (term as unknown as { _core: { _renderService: { _renderDebouncer: { refresh(s: number, e: number, n: number): void } } } })._core
    ._renderService._renderDebouncer;
  const drawn: [number, number][] = [];
  const refresh = debouncer.refresh.bind(debouncer);
  debouncer.refresh = (start, end, rows) => {
    drawn.push([start, end]);
    refresh(start, end, rows);
  };
  return { term, drawn };
}

const write = (t: Terminal, data: string) => new Promise<void>((resolve) => t.write(data, resolve));
const rows_of = (drawn: [number, number][]) => {
  const rows = new Set<number>();
  for (const [start, end] of drawn) for (let r = start; r <= end; r++) rows.add(r);
  return [...rows].sort((a, b) => a - b);
};

describe("synchronized updates", () => {
  it("draw again only the rows an update changed, as a program redrawing its input box writes them", async () => {
    // An Ink program's frame: the cursor on the input row near the bottom,
    // three rows erased upwards and written again, in one update.
    const frame = "\x1b[?2026h\x1b[2K\x1b[1A\x1b[2K\x1b[1A\x1b[2K\x1b[G> please\r\n  hint\r\n  mode\x1b[?2026l";
    const cases: [string, string, number[]][] = [
      // what, written before the update is timed, rows drawn by the update
      ["a redraw of the bottom three rows", "\x1b[22;1H", [19, 20, 21]],
      ["a row written at the top", "\x1b[1;1H\x1b[?2026hX\x1b[?2026l\x1b[22;1H", [19, 20, 21]],
    ];
    for (const [what, before, rows] of cases) {
      const { term: t, drawn } = open_terminal(true);
      await write(t, before);
      drawn.length = 0;
      await write(t, frame);
      expect(rows_of(drawn), what).toEqual(rows);
      expect(t.buffer.active.getLine(19)?.translateToString(true), what).toBe("> please");
      t.dispose();
      term = null;
    }
  });

  it("that write nothing draw only the cursor's row, and leave the mode off", async () => {
    const { term: t, drawn } = open_terminal(true);
    await write(t, "\x1b[5;1Hready");
    drawn.length = 0;
    await write(t, "\x1b[?2026h\x1b[?2026l");
    expect(rows_of(drawn)).toEqual([4]);
    expect(t.modes.synchronizedOutputMode).toBe(false);
    // Output after the update is drawn as ever.
    await write(t, "\x1b[7;1Hmore");
    expect(rows_of(drawn)).toEqual([4, 5, 6]);
  });

  it("keep the emulator's own end for a reset that names other modes too", async () => {
    const { term: t, drawn } = open_terminal(true);
    await write(t, "\x1b[?2026h\x1b[3;1Hx\x1b[?25;2026l");
    expect(t.modes.synchronizedOutputMode).toBe(false);
    expect(rows_of(drawn)).toContain(ROWS - 1);
  });

  it("the emulator alone draws the whole screen at the end of every update", async () => {
    const { term: t, drawn } = open_terminal(false);
    await write(t, "\x1b[22;1H");
    drawn.length = 0;
    await write(t, "\x1b[?2026h\x1b[2Kx\x1b[?2026l");
    expect(rows_of(drawn)).toEqual([...Array(ROWS).keys()]);
  });
});
