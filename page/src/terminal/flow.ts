// Flow control between the host and the emulator: acknowledge parsed output
// in batches, and hold input typed while a pane's process is starting.

export const ACK_BATCH_BYTES = 131072;
export const ACK_DELAY_MS = 16;
export const EARLY_INPUT_LIMIT = 256;

// Acknowledges parsed bytes once 128 KiB have gathered, else 16 ms after the
// first unacknowledged chunk. Parsed, not received: the host then never sends
// faster than the emulator can draw.
export class AckBatcher {
  pending = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly send: (bytes: number) => void) {}

  parsed(bytes: number): void {
    this.pending += bytes;
    if (this.pending >= ACK_BATCH_BYTES) {
      this.flush();
    } else if (this.timer === null) {
      this.timer = setTimeout(() => this.flush(), ACK_DELAY_MS);
    }
  }

  flush(): void {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    if (this.pending > 0) {
      const bytes = this.pending;
      this.pending = 0;
      this.send(bytes);
    }
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.pending = 0;
  }
}

// Output messages waiting together are joined into one write of at most
// WRITE_JOIN_BYTES: the emulator has a cost per write besides its bytes.
export const WRITE_JOIN_BYTES = 65536;
const JOIN_BUFFERS_KEPT = 4;

export class WriteJoiner {
  private free: Uint8Array[] = [];

  // Takes the next write off the queue: its first message, joined with those
  // after it while they fit together. joined is the buffer they were copied
  // into, to be released once the emulator has parsed them.
  take(queue: Uint8Array[]): { bytes: Uint8Array; joined: Uint8Array | null } {
    let count = 0;
    let total = 0;
    while (count < queue.length && total + queue[count].length <= WRITE_JOIN_BYTES) total += queue[count++].length;
    if (count < 2) return { bytes: queue.shift()!, joined: null };
    const buffer = this.free.pop() ?? new Uint8Array(WRITE_JOIN_BYTES);
    let at = 0;
    for (const part of queue.splice(0, count)) {
      buffer.set(part, at);
      at += part.length;
    }
    return { bytes: buffer.subarray(0, total), joined: buffer };
  }

  release(buffer: Uint8Array): void {
    if (this.free.length < JOIN_BUFFERS_KEPT) this.free.push(buffer);
  }
}

export interface EarlyInput {
  data: string;
  binary: boolean;
}

// Input produced while the spawn is under way, replayed in order once the
// process runs. Anything past the limit is dropped.
export class EarlyQueue {
  items: EarlyInput[] = [];

  push(item: EarlyInput): void {
    if (this.items.length < EARLY_INPUT_LIMIT) this.items.push(item);
  }

  drain(): EarlyInput[] {
    const out = this.items;
    this.items = [];
    return out;
  }

  clear(): void {
    this.items = [];
  }
}

// While a pane is being typed into, the other panes' output reaches their
// emulators together, at most every OTHERS_FEED_MS and away from the
// keystroke's echo: each handing-over is parsed and drawn, and a frame busy
// drawing the other panes is one the echo waits behind. They wait for the
// echo at most ECHO_WAIT_MS after a keystroke, go AFTER_ECHO_MS after it
// (the frames that show it), and never wait longer than MAX_HOLD_MS.
export const OTHERS_FEED_MS = 100;
export const ECHO_WAIT_MS = 50;
export const AFTER_ECHO_MS = 40;
export const MAX_HOLD_MS = 300;
// Keystrokes this close together are one stretch of typing: a pause to read
// or think between them keeps the other panes held.
export const TYPING_STRETCH_MS = 3000;

export class FeedPacer {
  private typed: object | null = null;
  private typedAt = -Infinity;
  private typedOutputAt = -Infinity;
  private held = new Map<object, () => void>();
  private heldSince = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly now: () => number,
    private readonly typingMs: number,
  ) {}

  typedInto(pane: object): void {
    this.typed = pane;
    this.typedAt = this.now();
  }

  // Hands the pane's output over now (feed), or, while another pane is
  // typed into, with every other pane held.
  feed(pane: object, feed: () => void): void {
    const t = this.now();
    if (pane === this.typed) this.typedOutputAt = t;
    if (this.typed === null || this.typed === pane || t - this.typedAt > this.typingMs) {
      this.held.delete(pane);
      feed();
      return;
    }
    if (this.held.size === 0) this.heldSince = t;
    this.held.set(pane, feed);
    this.timer ??= setTimeout(() => this.release(), OTHERS_FEED_MS);
  }

  private release(): void {
    this.timer = null;
    const t = this.now();
    const awaiting_echo = this.typedAt > this.typedOutputAt;
    const until = Math.min(
      Math.max(awaiting_echo ? this.typedAt + ECHO_WAIT_MS : -Infinity, this.typedOutputAt + AFTER_ECHO_MS),
      this.heldSince + MAX_HOLD_MS,
    );
    if (t < until) {
      this.timer = setTimeout(() => this.release(), until - t);
      return;
    }
    const feeds = [...this.held.values()];
    this.held.clear();
    for (const feed of feeds) feed();
  }
}
