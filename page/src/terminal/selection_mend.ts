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
