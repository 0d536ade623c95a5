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
  // after it while they fit together. Given a limit, a larger first message
  // is cut there: the emulator parses a write whole, and a MiB of short
  // lines keeps the page busy for tens of milliseconds (whole messages parse
  // faster where nothing else waits). joined is the buffer they were copied
  // into, to be released once the emulator has parsed them.
  take(queue: Uint8Array[], limit = Infinity): { bytes: Uint8Array; joined: Uint8Array | null } {
    const first = queue[0];
    if (first.length > limit) {
      queue[0] = first.subarray(limit);
      return { bytes: first.subarray(0, limit), joined: null };
    }
    const most = Math.min(limit, WRITE_JOIN_BYTES);
    let count = 0;
    let total = 0;
    while (count < queue.length && total + queue[count].length <= most) total += queue[count++].length;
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
// What a pane in sight parses of its output at each handing-over while
// another is typed into: its drawing follows, and the echo may come meanwhile.
export const OTHERS_WRITE_BYTES = 16384;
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
  private held = new Map<object, (held: boolean) => void>();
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

  typing(): boolean {
    return this.typed !== null && this.now() - this.typedAt <= this.typingMs;
  }

  // Hands the pane's output over now (feed), or, while another pane is
  // typed into, with every other pane held (feed told so).
  feed(pane: object, feed: (held: boolean) => void): void {
    const t = this.now();
    if (pane === this.typed) this.typedOutputAt = t;
    if (this.typed === null || this.typed === pane || t - this.typedAt > this.typingMs) {
      this.held.delete(pane);
      feed(false);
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
    for (const feed of feeds) feed(true);
  }
}

// Output of panes out of sight is parsed in rounds under one budget for the
// whole page, so that however many of them flood, the panes in sight, the
// frames and the keys keep the rest of the page's time. A round hands every
// waiting pane one write, in turn, so every one of them progresses every
// round; the write's size follows the last round's cost, so that a round's
// parsing takes about the budget. The host keeps each pane's program waiting
// meanwhile: only parsed output is acknowledged.
export const HIDDEN_ROUND_MS = 50;
export const HIDDEN_BUDGET_MS = 40;
// While a pane is typed into: rounds go with the other panes' output, away
// from the echo (FeedPacer), and take less.
export const HIDDEN_TYPING_BUDGET_MS = 8;
export const HIDDEN_SLICE_MIN = 1024;
export const HIDDEN_SLICE_MAX = 65536;
export const HIDDEN_SLICE_START = 4096;
// A round whose writes are not all parsed by then (a terminal gone) no longer
// holds back the next one.
export const HIDDEN_ROUND_LIMIT_MS = 1000;

// Hands the pane's next write of at most maxBytes to its emulator, parsed
// called once it is parsed with how long the parsing took (not the wait for
// it); false when it handed nothing.
export type HiddenFeedFn = (maxBytes: number, parsed: (ms: number) => void) => boolean;

export class HiddenFeed {
  private waiting = new Map<object, HiddenFeedFn>();
  private inRound = new Set<object>();
  private roundStart = 0;
  private lastParsed = 0;
  private roundCost = 0;
  private roundBudget = 0;
  private nextAt = -Infinity;
  private timer: ReturnType<typeof setTimeout> | null = null;
  slice = HIDDEN_SLICE_START;
  // For the benchmarks: rounds run, writes handed over, their parsing and
  // the rounds' length from start to last parse, in ms.
  readonly stats = { rounds: 0, writes: 0, parseMs: 0, roundMs: 0 };

  // start runs a round now or later (while typing, with the other panes).
  constructor(
    private readonly now: () => number,
    private readonly budget: () => number,
    private readonly start: (round: () => void) => void = (round) => round(),
  ) {}

  // The pane has output waiting: it goes in the next round.
  want(pane: object, feed: HiddenFeedFn): void {
    this.waiting.set(pane, feed);
    this.schedule();
  }

  // The pane came into sight or is gone: it no longer waits, nor holds a round.
  drop(pane: object): void {
    this.waiting.delete(pane);
    if (this.inRound.delete(pane) && this.inRound.size === 0) this.round_done();
  }

  private schedule(): void {
    if (this.timer !== null || this.inRound.size > 0 || this.waiting.size === 0) return;
    this.timer = setTimeout(
      () => this.start(() => this.round()),
      Math.max(0, this.nextAt - this.now()),
    );
  }

  private round(): void {
    this.timer = null;
    if (this.inRound.size > 0) return;
    const feeds = [...this.waiting];
    this.waiting.clear();
    this.roundStart = this.lastParsed = this.now();
    this.roundCost = 0;
    this.roundBudget = this.budget();
    for (const [pane, feed] of feeds) {
      this.inRound.add(pane);
      const handed = feed(this.slice, (ms) => {
        if (!this.inRound.delete(pane)) return;
        this.roundCost += ms;
        this.lastParsed = this.now();
        if (this.inRound.size === 0) this.round_done();
      });
      if (!handed) this.inRound.delete(pane);
      else this.stats.writes++;
    }
    this.stats.rounds++;
    if (this.inRound.size === 0) {
      this.nextAt = this.roundStart + HIDDEN_ROUND_MS;
      this.schedule();
      return;
    }
    const round = this.roundStart;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.roundStart !== round || this.inRound.size === 0) return;
      this.inRound.clear();
      this.round_done();
    }, HIDDEN_ROUND_LIMIT_MS);
  }

  private round_done(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.stats.parseMs += this.roundCost;
    this.stats.roundMs += this.lastParsed - this.roundStart;
    const cost = Math.max(0.5, this.roundCost);
    const scaled = Math.round((this.slice * this.roundBudget) / cost);
    this.slice = Math.min(HIDDEN_SLICE_MAX, this.slice * 2, Math.max(HIDDEN_SLICE_MIN, scaled));
    // At least the round's period from its start, and the period less the
    // budget free after a round that ended later (its parsing waited behind
    // other work, or took longer).
    this.nextAt = Math.max(this.roundStart + HIDDEN_ROUND_MS, this.lastParsed + HIDDEN_ROUND_MS - this.roundBudget);
    this.schedule();
  }
}
