// The main window through the shell's own commands ("plugin:window|...").
import { invoke, listen, type Unlisten } from "./index";

// Taskbar progress: 0 none, 1 normal, 2 indeterminate, 3 paused, 4 error.
export interface ProgressState {
  status: number;
  progress?: number;
}

const call = <T = void>(cmd: string, args: Record<string, unknown> = {}) =>
  invoke<T>(`plugin:window|${cmd}`, { label: "main", ...args });

export interface AppWindow {
  label: string;
  show(): Promise<void>;
  setFocus(): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  isVisible(): Promise<boolean>;
  isFocused(): Promise<boolean>;
  close(): Promise<void>;
  destroy(): Promise<void>;
  title(): Promise<string>;
  setTitle(title: string): Promise<void>;
  setProgressBar(state: ProgressState): Promise<void>;
  requestUserAttention(kind: "critical" | "informational" | null): Promise<void>;
  startDragging(): Promise<void>;
  // The close button and other close requests: the handler decides; call
  // destroy() to let the window close.
  onCloseRequested(handler: () => void): Promise<Unlisten>;
  onFocusChanged(handler: (focused: boolean) => void): Promise<Unlisten>;
  onResized(handler: (size: { width: number; height: number }) => void): Promise<Unlisten>;
  onFileDrop(handler: (paths: string[]) => void): Promise<Unlisten>;
}

const mainWindow: AppWindow = {
  label: "main",
  show: () => call("show"),
  setFocus: () => call("set_focus"),
  minimize: () => call("minimize"),
  toggleMaximize: () => call("toggle_maximize"),
  isMaximized: () => call<boolean>("is_maximized"),
  isMinimized: () => call<boolean>("is_minimized"),
  isVisible: () => call<boolean>("is_visible"),
  isFocused: () => call<boolean>("is_focused"),
  close: () => call("close"),
  destroy: () => call("destroy"),
  title: () => call<string>("title"),
  setTitle: (title) => call("set_title", { value: title }),
  setProgressBar: (state) => call("set_progress_bar", { value: state }),
  requestUserAttention: (kind) => call("request_user_attention", { value: kind }),
  startDragging: () => call("start_dragging"),
  async onCloseRequested(handler) {
    const event = "window:close-requested";
    const unlisten = await listen(event, () => handler());
    await invoke("plugin:event|listen", { event });
    return () => {
      unlisten();
      void invoke("plugin:event|unlisten", { event }).catch(() => {});
    };
  },
  onFocusChanged: (handler) => listen<boolean>("window:focus-changed", (m) => handler(Boolean(m.payload))),
  onFileDrop: (handler) => listen<{ paths: string[] }>("window:file-drop", (m) => handler(m.payload?.paths ?? [])),
  onResized: (handler) => listen<{ width: number; height: number }>("window:resized", (m) => handler(m.payload)),
};

export function getCurrentWindow(): AppWindow {
  return mainWindow;
}
