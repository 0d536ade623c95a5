// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import { reuse_empty_line_maps, sync_scrollbar_once_per_task } from "./scroll_sync";

// A cell's curly underline and its colour, which the public cell leaves out.
const extended = (cell: unknown) => {
  const e = (cell as { extended?: { underlineStyle: number; underlineColor: number } }).extended;
  return e ? `${e.underlineStyle}/${e.underlineColor}` : "";
};

// Every line of the buffer as text and as its cells' attributes.
function snapshot(term: Terminal): string[] {
  const buf = term.buffer.active;
  const cell = buf.getNullCell();
  const out: string[] = [];
  for (let y = 0; y < buf.length; y++) {
    const line = buf.getLine(y)!;
    let attrs = "";
    for (let x = 0; x < term.cols; x++) {
      line.getCell(x, cell);
      attrs += `${cell.getChars()}|${cell.getWidth()}|${cell.getFgColor()}|${cell.getBgColor()}|${cell.isUnderline()}|${extended(cell)};`;
    }
    out.push(`${line.isWrapped}:${line.translateToString()}:${attrs}`);
  }
  return out;
}

// Lines of every kind scrolling through a full scrollback many times:
// plain, wide and combined characters, curly coloured underlines, colours,
// wrapped lines, and blank lines in between.
const KINDS = ["plain", "e\u0301t\u00e9 \u4e16\u754c", "\x1b[4:3m\x1b[58;5;3mcurly\x1b[0m", "\x1b[31;42mred\x1b[0m", "w".repeat(30), ""];
const text = Array.from({ length: 60 }, (_, i) => `${KINDS[i % KINDS.length]} ${i}`).join("\r\n");

async function run(): Promise<string[]> {
  const term = new Terminal({ cols: 20, rows: 4, scrollback: 7, allowProposedApi: true });
  await new Promise<void>((r) => term.write(text, r));
  const out = snapshot(term);
  term.dispose();
  return out;
}

describe("lines leaving a full scrollback", () => {
  it("read the same with their empty maps kept, and a plain line keeps its maps", async () => {
    const before = await run();
    const term = new Terminal({ cols: 20, rows: 4, scrollback: 7, allowProposedApi: true });
    reuse_empty_line_maps(term);
    expect(await run()).toEqual(before);

    await new Promise<void>((r) => term.write("a\r\n".repeat(20), r));
    const lines = (term as unknown as { _core: { buffer: { lines: { get(i: number): { _combined: object } } } } })._core.buffer.lines;
    const maps = lines.get(0)._combined;
    // The line at the top is recycled as the next one at the bottom.
    await new Promise<void>((r) => term.write("b\r\n", r));
    expect(lines.get(10)._combined).toBe(maps);
    term.dispose();
  });
});

describe("the scrollbar", () => {
  it("is brought up to date once for many lines parsed in one go, and follows the output to the end", async () => {
    // What the emulator asks of a window that jsdom does not have.
    Object.assign(window, {
      matchMedia: () => ({ matches: false, addListener() {}, removeListener() {}, addEventListener() {}, removeEventListener() {} }),
    });
    const host = document.createElement("div");
    document.body.appendChild(host);
    const term = new Terminal({ cols: 20, rows: 4, scrollback: 100, allowProposedApi: true });
    term.open(host);
    const viewport = (term as unknown as { _core: { _viewport: { _sync: (...a: unknown[]) => void } } })._core._viewport;
    let syncs = 0;
    const inner = viewport._sync;
    viewport._sync = function (this: unknown, ...a: unknown[]) {
      syncs++;
      inner.apply(this, a);
    };
    sync_scrollbar_once_per_task(term);
    await new Promise<void>((r) => term.write("x\r\n".repeat(50), r));
    await Promise.resolve();
    expect(syncs).toBe(1);
    expect(term.buffer.active.viewportY).toBe(term.buffer.active.baseY);
    term.dispose();
  });
});
