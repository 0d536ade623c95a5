// The one table of keyboard shortcuts and the handler every key press goes
// through, from the page and from inside terminals.
import { plugins } from "../registry/plugins";
import { view_drawn } from "../registry/slots";
import {
  close_pane,
  cycle_space,
  cycle_tab,
  goto_tab,
  move_focus,
  new_pane,
  open_find,
  pick_folder_space,
  resize_focused,
  split_focused,
  toggle_zoom,
} from "../layout/ops";
import { step_font_size } from "../settings/ranges";
import { update_settings } from "../settings/update";
import { getState } from "../state/app_state";
import { close_transient, set_ui } from "../state/actions";
import type { UiState } from "../state/types";
import { guard_key, is_terminal_input, terminal_may_focus } from "./focus";
import { key_name, type KeyLike } from "./key_name";

export interface Shortcut {
  keys: string;
  label: string;
  run: (paneId?: string) => void;
}

// Opens or closes a view; a view no module draws is left alone.
const flip = (key: keyof UiState, close: Partial<UiState> = {}) => () => {
  if (view_drawn(key)) set_ui({ [key]: !getState().ui[key], ...close });
};

const open_view = (patch: Partial<UiState>) => () => {
  if (Object.keys(patch).every((k) => patch[k as keyof UiState] !== true || view_drawn(k))) set_ui(patch);
};

const font = (step: number) => () =>
  update_settings({ fontSize: step_font_size(getState().settings.fontSize, step) });

const go_to_tabs: Shortcut[] = Array.from({ length: 9 }, (_, i) => ({
  keys: `Ctrl+Alt+${i + 1}`,
  label: `Go to tab ${i + 1}`,
  run: () => goto_tab(i + 1),
}));

export const shortcut_table: readonly Shortcut[] = [
  { keys: "Ctrl+Shift+P", label: "Open command palette", run: open_view({ palette: true, launcher: null }) },
  { keys: "Ctrl+Shift+T", label: "New tab", run: () => void new_pane({ where: "tab" }) },
  { keys: "Ctrl+Shift+Space", label: "New session (agents & shells)", run: () => plugins.open_launcher() },
  { keys: "Ctrl+Shift+W", label: "Close pane", run: (p) => p && close_pane(p) },
  { keys: "Ctrl+Shift+D", label: "Split right", run: () => void split_focused("right") },
  { keys: "Ctrl+Shift+E", label: "Split down", run: () => void split_focused("down") },
  { keys: "Alt+Shift+=", label: "Split right", run: () => void split_focused("right") },
  { keys: "Alt+Shift+-", label: "Split down", run: () => void split_focused("down") },
  { keys: "Ctrl+Tab", label: "Next tab", run: () => cycle_tab(1) },
  { keys: "Ctrl+Shift+Tab", label: "Previous tab", run: () => cycle_tab(-1) },
  { keys: "Ctrl+PageDown", label: "Next space", run: () => cycle_space(1) },
  { keys: "Ctrl+PageUp", label: "Previous space", run: () => cycle_space(-1) },
  { keys: "Alt+ArrowLeft", label: "Focus pane left", run: () => move_focus("left") },
  { keys: "Alt+ArrowRight", label: "Focus pane right", run: () => move_focus("right") },
  { keys: "Alt+ArrowUp", label: "Focus pane up", run: () => move_focus("up") },
  { keys: "Alt+ArrowDown", label: "Focus pane down", run: () => move_focus("down") },
  { keys: "Alt+Shift+ArrowLeft", label: "Resize pane left", run: () => resize_focused("left") },
  { keys: "Alt+Shift+ArrowRight", label: "Resize pane right", run: () => resize_focused("right") },
  { keys: "Alt+Shift+ArrowUp", label: "Resize pane up", run: () => resize_focused("up") },
  { keys: "Alt+Shift+ArrowDown", label: "Resize pane down", run: () => resize_focused("down") },
  { keys: "Ctrl+Shift+Z", label: "Maximize or restore pane", run: () => toggle_zoom() },
  { keys: "Ctrl+Shift+B", label: "Toggle sidebar", run: () => set_ui({ sidebar: !getState().ui.sidebar }) },
  { keys: "Ctrl+Shift+F", label: "Find in terminal", run: (p) => p && open_find(p) },
  {
    keys: "Ctrl+Shift+G",
    label: "Toggle changes panel",
    run: flip("changes", { inbox: false, clipboard: false, code: false }),
  },
  {
    keys: "Ctrl+Shift+A",
    label: "Toggle inbox",
    run: flip("inbox", { changes: false, clipboard: false, code: false, palette: false, launcher: null }),
  },
  {
    keys: "Ctrl+Shift+J",
    label: "Jump to next agent needing input",
    run: () => plugins.jump_to_next_needing_input(),
  },
  {
    keys: "Ctrl+Shift+H",
    label: "Paste from clipboard history",
    run: open_view({ clipPicker: true, palette: false, launcher: null }),
  },
  { keys: "Ctrl+Shift+I", label: "Toggle code view", run: flip("code", { changes: false, inbox: false, clipboard: false }) },
  { keys: "Ctrl+Shift+M", label: "Toggle agent overview", run: flip("overview") },
  { keys: "Ctrl+Shift+Enter", label: "Toggle prompt composer", run: flip("composer") },
  {
    keys: "Ctrl+Shift+Y",
    label: "Toggle clipboard panel",
    run: flip("clipboard", { inbox: false, changes: false, code: false }),
  },
  { keys: "Ctrl+Shift+U", label: "Show CPU and memory usage", run: flip("usage") },
  { keys: "Ctrl+Shift+O", label: "Open folder as space", run: () => void pick_folder_space() },
  { keys: "Ctrl+Shift+K", label: "Clear terminal", run: (p) => p && plugins.clear_terminal(p) },
  { keys: "Ctrl+,", label: "Open settings", run: open_view({ settings: true }) },
  { keys: "Ctrl+=", label: "Increase font size", run: font(1) },
  { keys: "Ctrl+-", label: "Decrease font size", run: font(-1) },
  { keys: "Ctrl+0", label: "Reset font size", run: font(0) },
  ...go_to_tabs,
];

const by_keys = new Map<string, Shortcut>();
for (const entry of shortcut_table) if (!by_keys.has(entry.keys)) by_keys.set(entry.keys, entry);

// Other ways to press the font keys: Ctrl with "+" (Shift+= on most layouts)
// and the keypad's + and -.
const ALIASES: Record<string, string> = {
  "Ctrl++": "Ctrl+=",
  "Ctrl+Shift+=": "Ctrl+=",
  "Ctrl+Shift++": "Ctrl+=",
};

export function keys_for_label(label: string): string | undefined {
  return shortcut_table.find((e) => e.label === label)?.keys;
}

// Whether the key was handled; an unhandled key goes on to the terminal or
// the element.
export function handle_shortcut(event: KeyLike, paneId?: string): boolean {
  const name = key_name(event);
  const s = getState();
  const ui = s.ui;
  const pane = paneId ?? s.focusedPaneId ?? undefined;
  const dialog = ui.prompt || ui.settings || ui.modelPicker || ui.onboarding;
  // What's new and the update card are drawn over everything too: nothing
  // acts behind them, and Escape is theirs.
  const over_all = ui.whatsNew || (ui.updateOpen && ui.update);

  if (name === "Escape") {
    if (ui.palette || ui.launcher || ui.menu || ui.clipPicker) {
      close_transient();
      return true;
    }
    if (ui.usage) return set_ui({ usage: false }), true;
    if (ui.diagnostics) return set_ui({ diagnostics: false }), true;
    if (ui.overview) return set_ui({ overview: false }), true;
    // A dialog over the panels takes its Escape first.
    if (paneId === undefined && !dialog && !over_all && (ui.inbox || ui.changes || ui.clipboard)) {
      set_ui({ inbox: false, changes: false, clipboard: false });
      return true;
    }
  }

  // A dialog owns the keyboard: only Escape, which closes the top one.
  if (over_all) return false;
  if (dialog) {
    if (name !== "Escape") return false;
    if (ui.prompt) set_ui({ prompt: null });
    else if (ui.modelPicker) set_ui({ modelPicker: false });
    else if (ui.settings) set_ui({ settings: false, settingsSection: undefined });
    return true;
  }

  if (pane !== undefined) {
    if (name === "Ctrl+C" || name === "Ctrl+Shift+C") {
      // Without a selection Ctrl+C reaches the program as an interrupt.
      return plugins.copy_selection(pane) || name === "Ctrl+Shift+C";
    }
    if (name === "Ctrl+V" || name === "Ctrl+Shift+V") {
      plugins.paste_into_pane(pane);
      return true;
    }
    if (name === "Shift+Enter" && s.settings.shiftEnterNewline && s.panes[pane]?.agentId !== undefined) {
      plugins.write_to_pane(pane, "\n");
      return true;
    }
  }

  const entry = by_keys.get(name) ?? by_keys.get(ALIASES[name] ?? "");
  if (!entry) return false;
  // A shortcut pressed in a dashboard leaves it, wherever in it the keyboard is.
  if ((ui.usage || ui.diagnostics) && !(entry.keys === "Ctrl+Shift+U" && ui.usage)) set_ui({ usage: false, diagnostics: false });
  entry.run(pane);
  return true;
}

const ALWAYS_IN_FIELDS = new Set(["Ctrl+Shift+P", "Ctrl+Shift+H", "Ctrl+Shift+M", "Ctrl+Shift+Enter"]);

function is_text_field(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const tag = target.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT";
}

// Keys pressed anywhere in the page, seen before the page's elements.
export function window_key_down(event: KeyboardEvent): void {
  if (guard_key(event)) return;
  if (is_terminal_input(event.target)) return;
  if (is_text_field(event.target) && !ALWAYS_IN_FIELDS.has(key_name(event))) return;
  if (handle_shortcut(event)) {
    event.preventDefault();
    event.stopPropagation();
  }
}

// Keys pressed in a terminal; false tells the terminal to ignore the key.
export function terminal_key(event: KeyboardEvent, paneId: string): boolean {
  // An overlay has the keyboard: nothing for the terminal.
  if (!terminal_may_focus()) {
    event.preventDefault();
    return false;
  }
  if (event.type !== "keydown") return true;
  if (!handle_shortcut(event, paneId)) return true;
  event.preventDefault();
  event.stopPropagation();
  return false;
}

// Keys pressed in a dashboard's own terminal (usage, diagnostics), after its
// own keys: a shortcut leaves the dashboard and does what it does elsewhere.
// False tells that terminal to ignore the key.
export function dashboard_key(event: KeyboardEvent): boolean {
  if (event.type !== "keydown") return true;
  const name = key_name(event);
  const entry = by_keys.get(name) ?? by_keys.get(ALIASES[name] ?? "");
  if (!entry) return true;
  const ui = getState().ui;
  if (!(entry.keys === "Ctrl+Shift+U" && ui.usage)) set_ui({ usage: false, diagnostics: false });
  entry.run(getState().focusedPaneId ?? undefined);
  event.preventDefault();
  event.stopPropagation();
  return false;
}

export function install_key_hooks(target: Window = window): () => void {
  const context = (e: MouseEvent) => {
    const t = e.target;
    if (t instanceof Element && (t.tagName === "INPUT" || t.tagName === "TEXTAREA")) return;
    e.preventDefault();
  };
  target.addEventListener("keydown", window_key_down, true);
  target.addEventListener("contextmenu", context);
  return () => {
    target.removeEventListener("keydown", window_key_down, true);
    target.removeEventListener("contextmenu", context);
  };
}
