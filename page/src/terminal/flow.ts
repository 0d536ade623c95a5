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
