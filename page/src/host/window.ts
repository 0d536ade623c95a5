// The main window's operations used by start-up and the close request.
import type { Unlisten } from "../ipc";
import { getCurrentWindow } from "../ipc/window";

export function show_main_window(): Promise<void> {
  return getCurrentWindow().show();
}

export function focus_main_window(): Promise<void> {
  return getCurrentWindow().setFocus();
}

// Ends the program: the event loop exits when the main window is gone.
export function destroy_main_window(): Promise<void> {
  return getCurrentWindow().destroy();
}

// What the close button does: ask for the close, which runs the handler.
export function request_close(): Promise<void> {
  return getCurrentWindow().close();
}

// The user asked to close the window (until the page subscribes, the shell
// closes it at once). The handler answers whether the close proceeds; when it
// does, the window is destroyed.
export function on_close_requested(handler: () => Promise<boolean>): Promise<Unlisten> {
  return getCurrentWindow().onCloseRequested(() => {
    void handler().then((proceed) => (proceed ? destroy_main_window() : undefined)).catch(() => undefined);
  });
}
