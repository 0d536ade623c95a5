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
// Until the page subscribes, the shell closes the window at once.
const CLOSE_REQUESTED = "window:close-requested";

export async function on_close_requested(handler: () => Promise<boolean>): Promise<Unlisten> {
  const unlisten = await listen(CLOSE_REQUESTED, () => {
    void handler().then((proceed) => (proceed ? destroy_main_window() : undefined)).catch(() => undefined);
  });
  await invoke("plugin:event|listen", { event: CLOSE_REQUESTED, target: { kind: "Any" } });
  return unlisten;
}
