// Hooks for the end-to-end suite and the benchmarks.
import { host_api } from "../host/host_api";
import { webgl_renderer } from "./engine";
import { records, set_key_trace } from "./records";
import { drop_webgl, load_webgl, webgl_holders, webgl_recency } from "./renderer";
import { bytes_received, hidden, output_messages } from "./output";
import { read_screen_lines, read_status_rows } from "./screen";

// --- Automation ---

// Checks for the end-to-end suite, offered only to a driven page.
export function automation_hooks() {
  // A driven page may put any pane on WebGL at once.
  void webgl_renderer.load().catch(() => undefined);
  return {
    ptyId: (paneId: string) => records.get(paneId)?.ptyId ?? null,
    screen: (paneId: string) => read_screen_lines(paneId, records.get(paneId)?.term.rows ?? 24),
    // The whole buffer, scrollback first.
    scrollback: (paneId: string) => read_screen_lines(paneId, 1e6),
    status_rows: (paneId: string) => read_status_rows(paneId, 40),
    size: (paneId: string) => {
      const t = records.get(paneId)?.term;
      return t ? { cols: t.cols, rows: t.rows } : null;
    },
    background: (paneId: string) => records.get(paneId)?.term.options.theme?.background ?? null,
    select_all: (paneId: string) => records.get(paneId)?.term.selectAll(),
    webgl_holders,
    bytes_received: () => bytes_received,
    output_messages: () => ({ count: output_messages.count, last: [...output_messages.last] }),
    hidden_feed: () => ({ ...hidden.stats, slice: hidden.slice }),
    // Key to echo on screen: to the parse, or to the frame that paints it.
    echo_latency: (paneId: string, ch: string, painted = false) => time_to_output(paneId, ch, ch, 0, painted),
    // Sends input to the pane's process; ms until a line at or just above the
    // cursor shows marker.
    run_until: (paneId: string, input: string, marker: string) => time_to_output(paneId, input, marker, 3, false),
    // A terminal cell's size and the place of the first one in the page.
    cell_rect: (paneId: string) => {
      const rec = records.get(paneId);
      const el = rec?.host.querySelector(".xterm-screen");
      if (!rec || !el) return null;
      const r = el.getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width / rec.term.cols, height: r.height / rec.term.rows };
    },
    // Counts the frames each terminal renders from now on, and the rows
    // they draw.
    count_renders: () => {
      for (const sub of render_counting) sub.dispose();
      render_counting.length = 0;
      for (const k of Object.keys(render_counts)) delete render_counts[k];
      for (const k of Object.keys(rows_drawn)) delete rows_drawn[k];
      for (const rec of records.values()) {
        render_counts[rec.paneId] = 0;
        rows_drawn[rec.paneId] = 0;
        render_counting.push(
          rec.term.onRender(({ start, end }) => {
            render_counts[rec.paneId]++;
            rows_drawn[rec.paneId] += end - start + 1;
          }),
        );
      }
    },
    render_counts: () => ({ ...render_counts }),
    rows_drawn: () => ({ ...rows_drawn }),
    // Marks every hop of a keystroke in the pane (keydown, input, output
    // received, parsed, rendered, next frame) as microseconds since the
    // epoch, until taken.
    trace_keys: (paneId: string) => {
      const rec = records.get(paneId);
      if (!rec) return false;
      const marks: [string, number][] = [];
      const mark = (hop: string) => marks.push([hop, Math.round((performance.timeOrigin + performance.now()) * 1000)]);
      set_key_trace(mark);
      const keydown = () => mark("page-keydown");
      window.addEventListener("keydown", keydown, true);
      const subs = [
        rec.term.onWriteParsed(() => mark("parsed")),
        rec.term.onRender(() => {
          mark("rendered");
          requestAnimationFrame(() => mark("next-frame"));
        }),
      ];
      (window as { __corvane_key_marks?: () => [string, number][] }).__corvane_key_marks = () => marks.splice(0);
      (window as { __corvane_key_trace_off?: () => void }).__corvane_key_trace_off = () => {
        set_key_trace(null);
        window.removeEventListener("keydown", keydown, true);
        for (const s of subs) s.dispose();
      };
      return true;
    },
    // Puts the pane on the WebGL renderer even where it is drawn in software,
    // so that a measurement compares WebGL with WebGL; false when it cannot.
    force_webgl: (paneId: string, on: boolean) => {
      const rec = records.get(paneId);
      if (!rec) return false;
      if (!on) {
        drop_webgl(rec);
        return true;
      }
      if (rec.webgl) return true;
      if (!load_webgl(rec)) return false;
      webgl_recency.push(rec);
      return true;
    },
    // The baseline of echo_latency timed to the painted frame: the character written straight in.
    echo_direct: (paneId: string, ch: string) =>
      new Promise<number>((resolve) => {
        const rec = records.get(paneId);
        if (!rec) return resolve(-1);
        const start = performance.now();
        rec.term.write(ch, () => requestAnimationFrame(() => resolve(performance.now() - start)));
      }),
    // The same bytes the benchmark's file holds, written into the pane's own
    // terminal (same add-ons, renderer and size, visible) with no host: the
    // baseline of the throughput figure. Lines as the file's, with the CR the
    // terminal driver adds.
    write_plain: (paneId: string, total: number, colour = false) =>
      new Promise<number>((resolve) => {
        const rec = records.get(paneId);
        if (!rec) return resolve(-1);
        const term = rec.term;
        const text = colour ? bench_colour_lines(65536) : bench_plain_lines(65536);
        const chunk = new TextEncoder().encode(text.replaceAll("\n", "\r\n"));
        const start = performance.now();
        let sent = 0;
        let inflight = 0;
        const pump = () => {
          // About 1 MiB in flight, as the host keeps it.
          while (sent < total && inflight < 16) {
            sent += chunk.length;
            inflight++;
            term.write(chunk, () => {
              inflight--;
              if (sent >= total && inflight === 0) resolve(performance.now() - start);
              else pump();
            });
          }
        };
        pump();
      }),
  };
}

const render_counts: Record<string, number> = {};
const rows_drawn: Record<string, number> = {};
const render_counting: { dispose(): void }[] = [];

// Sends input to the pane's process; ms until text shows on the cursor's line
// or one of the `above` lines over it, looked for as each batch of output is
// parsed, or until the frame that paints it.
function time_to_output(paneId: string, input: string, text: string, above: number, painted: boolean): Promise<number> {
  return new Promise<number>((resolve) => {
    const rec = records.get(paneId);
    if (!rec || rec.ptyId === null) return resolve(-1);
    const start = performance.now();
    const sub = rec.term.onWriteParsed(() => {
      const buf = rec.term.buffer.active;
      const cursor = buf.baseY + buf.cursorY;
      for (let y = cursor; y >= Math.max(0, cursor - above); y--) {
        if (buf.getLine(y)?.translateToString(true).includes(text)) {
          sub.dispose();
          if (painted) requestAnimationFrame(() => resolve(performance.now() - start));
          else resolve(performance.now() - start);
          return;
        }
      }
    });
    void host_api.write(rec.ptyId, input);
  });
}

// The benchmark's text: plain lines, and lines dense with colour codes. The
// benchmark writes the same lines to the file it cats.
const BENCH_LINE = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghi\n";

function bench_plain_lines(bytes: number): string {
  return BENCH_LINE.repeat(Math.ceil(bytes / BENCH_LINE.length));
}

function bench_colour_lines(bytes: number): string {
  let line = "";
  for (let i = 0; i < 16; i++) line += `\x1b[38;5;${(i * 13) % 256}mword${i} `;
  line += "\x1b[0m\n";
  return line.repeat(Math.ceil(bytes / line.length));
}
