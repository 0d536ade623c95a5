import { describe, expect, it } from "vitest";
import type { Terminal } from "@xterm/xterm";
import { skip_empty_selection_redraws } from "./selection_mend";

// The emulator's selection service as it is shaped inside: a redraw queued
// for a frame, and the selection it draws.
function fake_term() {
  const service = {
    _refreshAnimationFrame: undefined as number | undefined,
    _model: { finalSelectionStart: undefined as [number, number] | undefined, finalSelectionEnd: undefined as [number, number] | undefined },
    drawn: [] as string[],
    _refresh() {
      this._refreshAnimationFrame = undefined;
      this.drawn.push(this._model.finalSelectionStart ? "selection" : "none");
    },
  };
  const term = { _core: { _selectionService: service } } as unknown as Terminal;
  return { term, service };
}

describe("selection redraws", () => {
  it("skips drawing no selection over a screen that shows none, and passes every other redraw on", () => {
    const { term, service } = fake_term();
    skip_empty_selection_redraws(term);
    const cases: [string, boolean, string[]][] = [
      // what, selected, drawn
      ["the first redraw", false, ["none"]],
      ["a scroll with nothing selected", false, []],
      ["a selection made", true, ["selection"]],
      ["a scroll with the selection", true, ["selection"]],
      ["the selection cleared", false, ["none"]],
      ["a scroll after it", false, []],
    ];
    for (const [what, selected, drawn] of cases) {
      service._model.finalSelectionStart = selected ? [0, 0] : undefined;
      service._model.finalSelectionEnd = selected ? [5, 0] : undefined;
      service._refreshAnimationFrame = 7;
      service.drawn = [];
      service._refresh();
      expect(service.drawn, what).toEqual(drawn);
      expect(service._refreshAnimationFrame, `${what}: another redraw can be queued`).toBeUndefined();
    }
  });
});
