// The caption and drag actions of the frameless window, through the shell's
// window commands, and the window notifications the frame follows.
import { invoke, listen, type Unlisten } from "../ipc";

const MAIN = { label: "main" };
const call = (cmd: string) => invoke(`plugin:window|${cmd}`, MAIN).then(() => undefined);

export const minimize_window = () => call("minimize");
export const toggle_maximize_window = () => call("toggle_maximize");
export const drag_toggle_maximize = () => call("internal_toggle_maximize");
export const start_dragging = () => call("start_dragging");
export const close_window = () => call("close");
export const is_maximized = () => invoke<boolean>("plugin:window|is_maximized", MAIN);

export function on_resized(handler: () => void): Promise<Unlisten> {
  return listen("window:resized", () => handler());
}

export function on_focus_changed(handler: (focused: boolean) => void): Promise<Unlisten> {
  return listen<boolean>("window:focus-changed", (m) => handler(Boolean(m.payload)));
}

export function on_file_drop(handler: (paths: string[]) => void): Promise<Unlisten> {
  return listen<{ paths: string[] }>("window:file-drop", (m) => handler(m.payload?.paths ?? []));
}
