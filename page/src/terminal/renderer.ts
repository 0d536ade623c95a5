// The renderer: WebGL for the terminals shown and a few hidden ones, the DOM
// renderer for the rest, and the terminal fitted to its box.
import { host_api } from "../host/host_api";
import { software_rendering } from "../host/rendering";
import { getState } from "../state/app_state";
import { terminal_engine, webgl_renderer } from "./engine";
import { type PaneTerminal, records } from "./records";
import { keep_same_styles } from "./same_styles";

// WebGL holders, least recently used first.
export let webgl_recency: PaneTerminal[] = [];
const WEBGL_DETACHED_LIMIT = 3;
const RESIZE_DELAY_MS = 60;

// --- WebGL budget ---

export function drop_webgl(rec: PaneTerminal): void {
  if (rec.webgl) {
    try {
      rec.webgl.dispose();
    } catch {
      // Already gone with its context.
    }
  }
  rec.webgl = null;
  webgl_recency = webgl_recency.filter((r) => r !== rec);
}

// Puts the terminal on WebGL; false when no context can be made, or while
// the renderer's code is still loading (the step runs again once it is in).
// A lost context falls back to the DOM renderer and tries again a second
// later.
export function load_webgl(rec: PaneTerminal): boolean {
  if (rec.webgl) return true;
  const renderer = webgl_renderer.get();
  if (!renderer) {
    void webgl_renderer.load().then(
      () => {
        if (rec.container && records.get(rec.paneId) === rec) renderer_step(rec);
      },
      () => undefined,
    );
    return false;
  }
  try {
    const gl = new renderer.WebglAddon();
    gl.onContextLoss(() => {
      drop_webgl(rec);
      setTimeout(() => {
        if (rec.container && records.get(rec.paneId) === rec) renderer_step(rec);
      }, 1000);
    });
    rec.term.loadAddon(gl);
    rec.webgl = gl;
    return true;
  } catch {
    rec.webgl = null;
    return false;
  }
}

export function renderer_step(rec: PaneTerminal): void {
  // WebGL drawn by a software rasterizer costs far more than the DOM
  // renderer: every cursor blink redraws the whole terminal on the CPU.
  if (!getState().settings.webgl || software_rendering()) return;
  webgl_recency = webgl_recency.filter((r) => r !== rec);
  if (!load_webgl(rec)) return;
  webgl_recency.push(rec);
  while (webgl_recency.filter((r) => !r.container).length > WEBGL_DETACHED_LIMIT) {
    const oldest = webgl_recency.find((r) => !r.container);
    if (!oldest) break;
    drop_webgl(oldest);
  }
}

// --- Size ---

export function fit_terminal(rec: PaneTerminal): void {
  const c = rec.container;
  if (!c || c.clientWidth < 20 || c.clientHeight < 20) return;
  const proposed = rec.fit.proposeDimensions();
  if (!proposed || !Number.isFinite(proposed.cols) || !Number.isFinite(proposed.rows)) return;
  const cols = Math.max(10, proposed.cols);
  const rows = Math.max(2, proposed.rows);
  if (cols === rec.term.cols && rows === rec.term.rows && cols === rec.cols && rows === rec.rows) return;
  // The renderer in use may have made its style elements since the last resize.
  keep_same_styles(rec.host);
  rec.term.resize(cols, rows);
  rec.screenVersion++;
  rec.cols = cols;
  rec.rows = rows;
  if (rec.resizeTimer !== null) clearTimeout(rec.resizeTimer);
  rec.resizeTimer = setTimeout(() => {
    rec.resizeTimer = null;
    if (rec.ptyId !== null) void host_api.resize(rec.ptyId, rec.cols, rec.rows);
  }, RESIZE_DELAY_MS);
}

// Start-up: the emulator, and the WebGL renderer where terminals will use it,
// are in before the first terminal is made, so that none is first drawn by
// the other renderer.
export async function prepare_terminals(): Promise<void> {
  await terminal_engine.load();
  if (getState().settings.webgl && !software_rendering()) await webgl_renderer.load().catch(() => undefined);
}

// For tests: the number of terminals holding a WebGL renderer.
export function webgl_holders(): string[] {
  return webgl_recency.map((r) => r.paneId);
}
