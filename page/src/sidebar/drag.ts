// Dragging spaces between the pinned grid and the space list. Nothing moves
// until the pointer has gone 5 px; the click that ends a drag is swallowed.
import type { MouseEvent as ReactMouseEvent } from "react";
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { move_space } from "../layout/ops";
import { set_ui } from "../state/actions";
import { drag_began, drop_after, type DropTarget } from "../layout/sidebar_model";

export interface DragState {
  dragId: string | null;
  target: DropTarget | null;
}

export const drag_store = createStore<DragState>()(() => ({ dragId: null, target: null }));

export function useDrag<T>(selector: (s: DragState) => T): T {
  return useStore(drag_store, selector);
}

// What lies under the pointer: a tile or row of another space, else the
// grid or list itself.
function target_at(x: number, y: number, dragId: string): DropTarget | null {
  const el = document.elementFromPoint(x, y);
  if (!el) return null;
  const item = el.closest<HTMLElement>("[data-space-id]");
  if (item && item.dataset.spaceId !== dragId) {
    const zone = item.closest<HTMLElement>("[data-drop-zone]")?.dataset.dropZone;
    if (zone === "pinned" || zone === "list") {
      const kind = item.dataset.spaceKind === "tile" ? "tile" : "row";
      return { zone, id: item.dataset.spaceId, after: drop_after(kind, item.getBoundingClientRect(), x, y) };
    }
  }
  const zone = el.closest<HTMLElement>("[data-drop-zone]")?.dataset.dropZone;
  if (zone === "pinned" || zone === "list") return { zone, after: true };
  return null;
}

function swallow_next_click(): void {
  const stop = (e: MouseEvent) => {
    e.stopPropagation();
    e.preventDefault();
  };
  window.addEventListener("click", stop, { capture: true, once: true });
  // The click, when one follows, comes in the same task as the release.
  setTimeout(() => window.removeEventListener("click", stop, { capture: true }), 0);
}

// A left press on a tile or row head; presses on its buttons and chevron
// are theirs.
export function start_space_press(e: ReactMouseEvent, spaceId: string): void {
  if (e.button !== 0) return;
  if (e.target instanceof Element && e.target.closest("button, [data-no-drag]")) return;
  const from = { x: e.clientX, y: e.clientY };
  let began = false;
  const move = (ev: MouseEvent) => {
    if (!began) {
      if (!drag_began(from, { x: ev.clientX, y: ev.clientY })) return;
      began = true;
      // A drag selects no text on its way.
      window.getSelection()?.removeAllRanges();
      document.body.classList.add("dragging-space");
      set_ui({ peek: null });
      drag_store.setState({ dragId: spaceId, target: null });
    }
    ev.preventDefault();
    const target = target_at(ev.clientX, ev.clientY, spaceId);
    const cur = drag_store.getState().target;
    if (JSON.stringify(cur) !== JSON.stringify(target)) drag_store.setState({ target });
  };
  const end = () => {
    window.removeEventListener("mousemove", move, true);
    window.removeEventListener("mouseup", end, true);
    window.removeEventListener("blur", end);
    if (!began) return;
    const { target } = drag_store.getState();
    document.body.classList.remove("dragging-space");
    drag_store.setState({ dragId: null, target: null });
    swallow_next_click();
    if (target) move_space(spaceId, target.zone === "pinned", target.id ?? null, target.after);
  };
  window.addEventListener("mousemove", move, true);
  window.addEventListener("mouseup", end, true);
  window.addEventListener("blur", end);
}
