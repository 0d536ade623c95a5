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
