import { useRef } from "react";
import { set_ratio } from "../layout/tree";
import { getState } from "../state/app_state";
import { update_tab } from "../state/actions";
import type { LayoutSplit } from "../state/layout_types";
import { ratio_bounds, type Size } from "../layout/pane_size";

function apply(tabId: string, splitId: string, ratio: number): void {
  const tab = getState().tabs.find((t) => t.id === tabId);
  if (!tab) return;
  const root = set_ratio(tab.root, splitId, ratio);
  if (root !== tab.root) update_tab(tabId, { root });
}

// The 6 px bar between the two sides of a split. Dragging follows the pointer
// at most once per frame, and stops where a side would drop below its least
// size; a double click evens the split.
export function Splitter({ tabId, split, min }: { tabId: string; split: LayoutSplit; min: Size }) {
  const drag = useRef<{ ratio: number; frame: number | null } | null>(null);
  const row = split.dir === "row";
  const body_class = row ? "resizing-col" : "resizing-row";

  const ratio_at = (el: HTMLElement, e: React.PointerEvent) => {
    const box = el.parentElement!.getBoundingClientRect();
    const ratio = row ? (e.clientX - box.left) / box.width : (e.clientY - box.top) / box.height;
    const bounds = ratio_bounds(split, row ? box.width : box.height, min);
    return bounds ? Math.min(bounds[1], Math.max(bounds[0], ratio)) : ratio;
  };

  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { ratio: split.ratio, frame: null };
    document.body.classList.add(body_class);
  };

  const onPointerMove = (e: React.PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    d.ratio = ratio_at(e.currentTarget, e);
    if (d.frame === null) {
      d.frame = requestAnimationFrame(() => {
        d.frame = null;
        apply(tabId, split.id, d.ratio);
      });
    }
  };

  const end = (e: React.PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    if (d.frame !== null) cancelAnimationFrame(d.frame);
    if (e.type === "pointerup") apply(tabId, split.id, ratio_at(e.currentTarget, e));
    if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    document.body.classList.remove(body_class);
  };

  return (
    <div
      className={`splitter splitter-${split.dir}`}
      role="separator"
      aria-orientation={row ? "vertical" : "horizontal"}
      aria-valuenow={Math.round(split.ratio * 100)}
      data-split-id={split.id}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={end}
      onPointerCancel={end}
      onDoubleClick={() => apply(tabId, split.id, 0.5)}
    />
  );
}
