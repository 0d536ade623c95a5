// The desktop shell's page-side IPC: command calls, per-call byte channels and
// events. The host side lives in src/shell.
//
// Wire form (WebKitGTK):
// - a call posts {cmd, args} to window.webkit.messageHandlers.corvane and
//   awaits the reply {ok: true, value} or {ok: false, error};
// - the host pushes window.__CORVANE_IPC__.event(name, payload),
//   .channel(id, index, base64) and .channelEnd(id, endIndex).

export type Unlisten = () => void;

export interface EventMessage<T> {
  event: string;
  payload: T;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  void cmd;
  void args;
  return Promise.reject("The window bridge is not built yet.");
}

// A byte channel handed to a command as "__CHANNEL__:<id>". Messages carry an
// index from 0; an end marker carries the index after the last message.
export class Channel<T = ArrayBuffer> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage?: (message: T) => void) {
    this.id = 0;
    this.onmessage = onmessage ?? (() => {});
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

export function listen<T>(event: string, handler: (message: EventMessage<T>) => void): Promise<Unlisten> {
  void event;
  void handler;
  return Promise.resolve(() => {});
}
