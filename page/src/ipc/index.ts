// The desktop shell's page-side IPC: command calls, per-call byte channels and
// events. The host side lives in src/shell.
//
// Wire form (WebKitGTK): a call posts {cmd, args} as JSON text to the script
// message handler "corvane" and the host answers {ok: true, value} or
// {ok: false, error} (a large message's body goes as a POST to the page's
// origin, a large answer over a channel of the bridge's own: the bridge does
// both); the host pushes events and channel messages through
// window.__CORVANE_IPC__ (see hub.ts); channel bytes come as typed arrays
// handed over by the web process extension, or else as the body of a fetch of
// the page's own origin, read as it arrives (src/shell/streams.cpp).
import { hub, NO_BRIDGE, type ChannelHandlers } from "./hub";

export type Unlisten = () => void;

export interface EventMessage<T> {
  event: string;
  payload: T;
}

// A rejection carries the host's error text as a plain string.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const h = hub();
  if (!h) return Promise.reject(NO_BRIDGE);
  return h.invoke(cmd, args) as Promise<T>;
}

let localIds = 0;

// A byte channel handed to a command as "__CHANNEL__:<id>". Messages carry an
// index from 0 and are delivered in index order whatever order they arrive
// in; the end marker carries the index after the last message.
export class Channel<T = Uint8Array> {
  readonly id: number;
  onmessage: (message: T) => void;
  // Called once every message has been delivered and nothing more follows.
  onclose: () => void = () => {};
  private next = 0;
  private held = new Map<number, T>();
  private endIndex: number | null = null;
  private closed = false;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    const handlers: ChannelHandlers = {
      message: (index, data) => this.receive(index, data as unknown as T),
      end: (endIndex) => this.finish(endIndex),
    };
    const h = hub();
    this.id = h ? h.registerChannel(handlers) : ++localIds;
  }

  // One numbered message from the host.
  receive(index: number, message: T): void {
    if (this.closed || index < this.next) return;
    if (index !== this.next) {
      this.held.set(index, message);
      return;
    }
    this.deliver(message);
    while (this.held.has(this.next)) {
      const m = this.held.get(this.next) as T;
      this.held.delete(this.next);
      this.deliver(m);
    }
    if (this.endIndex !== null && this.next >= this.endIndex) this.close();
  }

  // The end marker: nothing after endIndex - 1 follows.
  finish(endIndex: number): void {
    if (this.closed) return;
    if (this.next >= endIndex) this.close();
    else this.endIndex = endIndex;
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }

  private deliver(message: T): void {
    this.next++;
    try {
      this.onmessage(message);
    } catch (err) {
      // A failing handler never stops later deliveries.
      setTimeout(() => {
        throw err;
      });
    }
  }

  private close(): void {
    this.closed = true;
    this.held.clear();
    hub()?.unregisterChannel(this.id);
    try {
      this.onclose();
    } catch (err) {
      setTimeout(() => {
        throw err;
      });
    }
  }
}

// Subscribes to an event from any source; resolves to the unsubscribe function.
// Without the bridge nothing would ever arrive: that is a failure, as for a
// command.
export function listen<T>(event: string, handler: (message: EventMessage<T>) => void): Promise<Unlisten> {
  const h = hub();
  if (!h) return Promise.reject(NO_BRIDGE);
  try {
    return Promise.resolve(h.listen(event, handler as (m: { event: string; payload: unknown }) => void));
  } catch (err) {
    return Promise.reject(err);
  }
}

