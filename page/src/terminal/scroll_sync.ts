// Garbage the emulator makes for every line that scrolls the screen, which a
// pane printing short lines fast turned into hundreds of megabytes a second:
// more than the web process's collector gave back, so the process grew by
// gigabytes under a few such panes. Applied once per terminal (the
// scrollbar) or per class (the lines); an emulator without these members is
// left as it is.
import type { Terminal } from "@xterm/xterm";

interface Viewport {
  _sync?: (...args: unknown[]) => void;
}

// The scrollbar is brought up to date after every line, with new scroll
// states each time. Brought up to date once the current task is done
// instead, after every line it parsed; the updates the viewport queues itself
// (one argument) are left as they are.
export function sync_scrollbar_once_per_task(term: Terminal): void {
  const viewport = (term as unknown as { _core?: { _viewport?: Viewport } })._core?._viewport;
  const sync = viewport?._sync;
  if (!viewport || typeof sync !== "function") return;
  let queued = false;
  viewport._sync = function (this: Viewport, ...args: unknown[]) {
    if (args.length > 0) {
      sync.apply(this, args);
      return;
    }
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      sync.call(viewport);
    });
  };
}

interface Line {
  length: number;
  isWrapped: boolean;
  _data: Uint32Array;
  _combined: Record<number, string>;
  _extendedAttrs: Record<number, unknown>;
  copyFrom(line: Line): void;
}

const recycled = new WeakSet<object>();

const empty = (o: object) => {
  for (const _ in o) return false;
  return true;
};

// A line leaving a full scrollback is reused for the new one, copied from a
// blank line, and given two new empty maps (wide characters, extended
// attributes) every time. Empty maps are kept when both lines' are empty.
export function reuse_empty_line_maps(term: Terminal): void {
  const line = (term as unknown as { _core?: { buffer?: { lines?: { get(i: number): unknown } } } })._core?.buffer?.lines?.get(0);
  if (!line || typeof line !== "object") return;
  const proto = Object.getPrototypeOf(line) as Line;
  const copy = proto.copyFrom;
  if (recycled.has(proto) || typeof copy !== "function") return;
  const probe = line as Line;
  if (!(probe._data instanceof Uint32Array) || typeof probe._combined !== "object" || typeof probe._extendedAttrs !== "object") return;
  proto.copyFrom = function (this: Line, from: Line) {
    if (
      this.length !== from.length ||
      !empty(this._combined) ||
      !empty(from._combined) ||
      !empty(this._extendedAttrs) ||
      !empty(from._extendedAttrs)
    ) {
      copy.call(this, from);
      return;
    }
    this._data.set(from._data);
    this.isWrapped = from.isWrapped;
  };
  recycled.add(proto);
}
