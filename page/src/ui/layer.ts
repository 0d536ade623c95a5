// Overlays register with the page's one owner of the keyboard (keys/focus).
import { useLayoutEffect, type RefObject } from "react";
import { lend_keyboard, open_layer, return_focus } from "../keys/focus";

// `shown`: for a view drawn only at times.
export function useLayer(ref: RefObject<HTMLElement | null>, shown = true): void {
  useLayoutEffect(() => {
    const el = shown ? ref.current : null;
    return el ? open_layer(el) : undefined;
  }, [ref, shown]);
}

// A view that takes the keyboard without holding it (keys/focus).
export function useLentKeyboard(ref: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const el = ref.current;
    return el ? lend_keyboard(el) : undefined;
  }, [ref]);
}

// A view that may hold the keyboard (a side panel): when it goes with the
// keys in it, they go back to the focused pane.
export function useKeysBackOnClose(shown = true): void {
  useLayoutEffect(() => (shown ? () => void requestAnimationFrame(() => return_focus()) : undefined), [shown]);
}
