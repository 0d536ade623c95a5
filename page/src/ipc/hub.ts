// The host's end of the bridge in the page: window.__CORVANE_IPC__, injected by
// the window layer before any page script runs (src/shell/bridge.js.inc).
export interface ChannelHandlers {
  message(index: number, data: Uint8Array): void;
  end(endIndex: number): void;
}

export interface Hub {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // Text for a pane as pty_write, sent past the window's messages when it
  // can be; false when the caller sends the command itself.
  write?(id: number, data: string): boolean;
  registerChannel(handlers: ChannelHandlers): number;
  unregisterChannel(id: number): void;
  listen(event: string, handler: (message: { event: string; payload: unknown }) => void): () => void;
}

declare global {
  interface Window {
    __CORVANE_IPC__?: Hub;
  }
}

export function hub(): Hub | undefined {
  return typeof window === "undefined" ? undefined : window.__CORVANE_IPC__;
}

export const NO_BRIDGE = "The window bridge is not available.";
