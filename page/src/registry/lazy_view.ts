// Views the window's first frame does not draw (dialogs, pickers, side
// panels) load on first use: nothing is drawn until the view is first wanted,
// then its placeholder (if any) while its code arrives, then the view itself,
// which stays mounted and opens and closes itself as before. Once the page
// has started, all of them load one after another in the background, so that
// a first open seldom waits.
import { createElement, useEffect, useReducer, type ComponentType, type ReactElement } from "react";
import { error_text } from "../host/host_api";
import { lazy_module } from "./lazy_module";
import { useApp } from "../state/app_state";
import type { AppState } from "../state/types";
import { show_toast } from "../state/toasts";

const loaders: (() => Promise<unknown>)[] = [];

export function lazy_view(
  wanted: (s: AppState) => boolean,
  load: () => Promise<ComponentType>,
  placeholder: () => ReactElement | null = () => null,
): ComponentType {
  const code = lazy_module(load);
  loaders.push(code.load);
  return function LazyView() {
    const want = useApp(wanted);
    const [, loaded] = useReducer((n: number) => n + 1, 0);
    const View = code.get();
    useEffect(() => {
      if (!want || code.get()) return;
      let live = true;
      code.load().then(
        () => {
          if (live) loaded();
        },
        (err: unknown) => show_toast(error_text("Couldn't open this view", err), "error"),
      );
      return () => {
        live = false;
      };
    }, [want]);
    if (View) return createElement(View);
    return want ? placeholder() : null;
  };
}

// The background load after start-up; a view that fails to load now is
// tried again when it is opened.
export async function preload_views(): Promise<void> {
  for (const load of loaders) await load().catch(() => undefined);
}
