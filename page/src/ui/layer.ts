// Overlays register with the page's one owner of the keyboard (keys/focus).
import { useLayoutEffect, type RefObject } from "react";
import { open_layer } from "../keys/focus";

// `shown`: for a view drawn only at times.
export function useLayer(ref: RefObject<HTMLElement | null>, shown = true): void {
  useLayoutEffect(() => {
    const el = shown ? ref.current : null;
    return el ? open_layer(el) : undefined;
  }, [ref, shown]);
}
