// The emulator's DOM renderer remembers the last selection it drew and, when
// the selection is cleared, keeps that memory: its next resize draws the old
// selection again (a copy with Ctrl+Shift+C, then a panel opening beside the
// pane, shows the copied text selected once more). Drawing "no selection" now
// forgets it too. Applied once to the renderer's class; an emulator without
// these members is left as it is.
import type { Terminal } from "@xterm/xterm";

type SelectionDraw = (start: unknown, end: unknown, columnMode: boolean) => void;
interface Renderer {
  handleSelectionChanged?: SelectionDraw;
  _selectionRenderModel?: { clear?: () => void };
}

const mended = new WeakSet<object>();

export function mend_selection_memory(term: Terminal): void {
  const core = (term as unknown as { _core?: { _renderService?: { _renderer?: { value?: Renderer } } } })._core;
  const renderer = core?._renderService?._renderer?.value;
  if (!renderer || typeof renderer._selectionRenderModel?.clear !== "function") return;
  const proto = Object.getPrototypeOf(renderer) as Renderer;
  const draw = proto.handleSelectionChanged;
  if (mended.has(proto) || typeof draw !== "function") return;
  proto.handleSelectionChanged = function (this: Renderer, start, end, columnMode) {
    if (!start || !end) this._selectionRenderModel?.clear?.();
    draw.call(this, start, end, columnMode);
  };
  mended.add(proto);
}

// The emulator asks for the selection to be drawn again after every scroll,
// selection or not, and its DOM renderer answers by rebuilding every row: a
// terminal in sight printing steadily was drawn twice a frame. A redraw of
// "no selection" over a screen that shows none is skipped; any other is
// passed on.
interface SelectionService {
  _refresh?: () => void;
  _refreshAnimationFrame?: number;
  _model?: { finalSelectionStart?: unknown; finalSelectionEnd?: unknown };
}

export function skip_empty_selection_redraws(term: Terminal): void {
  const service = (term as unknown as { _core?: { _selectionService?: SelectionService } })._core?._selectionService;
  const redraw = service?._refresh;
  if (!service || typeof redraw !== "function" || !service._model) return;
  let drawnNone = false;
  service._refresh = function (this: SelectionService) {
    const none = !this._model?.finalSelectionStart || !this._model?.finalSelectionEnd;
    if (none && drawnNone) {
      this._refreshAnimationFrame = undefined;
      return;
    }
    drawnNone = none;
    redraw.call(this);
  };
}
