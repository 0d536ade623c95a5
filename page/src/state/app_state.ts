// The page's single state store. Every change goes through setState, whose
// rule is a shallow merge of top-level keys; an identical value notifies nobody.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { useShallow } from "zustand/react/shallow";
import { default_settings } from "./settings";
import type { AppState, UiState } from "./types";

export function initial_ui(): UiState {
  return {
    sidebar: true,
    launcher: null,
    palette: false,
    settings: false,
    changes: false,
    inbox: false,
    search: null,
    prompt: null,
    menu: null,
    toasts: [],
    overview: false,
    code: false,
    composer: false,
    clipboard: false,
    clipPicker: false,
    onboarding: false,
    modelPicker: false,
    usage: false,
    diagnostics: false,
    update: null,
    updateOpen: false,
    whatsNew: false,
    peek: null,
    flash: null,
  };
}

export function initial_state(): AppState {
  return {
    ready: false,
    // Replaced by home_dir at start-up; the host's own fallback is "/".
    home: "/",
    osBuild: 0,
    profiles: { shells: [], agents: [], editor: null },
    settings: default_settings(),
    spaces: [],
    tabs: [],
    panes: {},
    activeSpaceId: "",
    focusedPaneId: null,
    windowFocused: true,
    git: {},
    clips: [],
    snippets: [],
    ui: initial_ui(),
  };
}

export const app_store = createStore<AppState>()(() => initial_state());

export const getState = app_store.getState;
export const setState = app_store.setState;
export const subscribe = app_store.subscribe;

// React hook over the store with a selector.
export function useApp<T>(selector: (state: AppState) => T): T {
  return useStore(app_store, selector);
}

// For selectors that derive a fresh object or array on every call: a result
// equal one level deep to the previous one is handed back as that object, so
// the component renders only on a real change.
export function useAppShallow<T>(selector: (state: AppState) => T): T {
  return useStore(app_store, useShallow(selector));
}
