// The main window's operations used by start-up and the close request,
// through the desktop shell's window commands.
import { invoke, listen, type Unlisten } from "../ipc";

const MAIN = { label: "main" };

export function show_main_window(): Promise<void> {
  return invoke("plugin:window|show", MAIN).then(() => undefined);
}

export function focus_main_window(): Promise<void> {
  return invoke("plugin:window|set_focus", MAIN).then(() => undefined);
}

// Ends the program: the event loop exits when the main window is gone.
export function destroy_main_window(): Promise<void> {
  return invoke("plugin:window|destroy", MAIN).then(() => undefined);
}

// The user asked to close the window. The handler answers whether the close
// proceeds; when it does, the window is destroyed.
export function on_close_requested(handler: () => Promise<boolean>): Promise<Unlisten> {
  return listen("close-requested", () => {
    void handler().then((proceed) => (proceed ? destroy_main_window() : undefined)).catch(() => undefined);
  });
}
