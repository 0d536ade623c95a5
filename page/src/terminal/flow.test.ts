import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  AckBatcher,
  AFTER_ECHO_MS,
  EarlyQueue,
  ECHO_WAIT_MS,
  FeedPacer,
  HIDDEN_ROUND_LIMIT_MS,
  HIDDEN_ROUND_MS,
  HIDDEN_SLICE_MAX,
  HIDDEN_SLICE_MIN,
  HIDDEN_SLICE_START,
  HiddenFeed,
  MAX_HOLD_MS,
  OTHERS_FEED_MS,
  WRITE_JOIN_BYTES,
  WriteJoiner,
} from "./flow";

describe("AckBatcher", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("acknowledges a large chunk at once and small ones after 16 ms", () => {
    const sent: number[] = [];
    const ack = new AckBatcher((n) => sent.push(n));
    ack.parsed(200 * 1024);
    expect(sent).toEqual([204800]);
    ack.parsed(10);
    expect(sent).toEqual([204800]);
    vi.advanceTimersByTime(15);
    expect(sent).toEqual([204800]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([204800, 10]);
  });

  it("gathers chunks into one acknowledgement and restarts no timer per chunk", () => {
    const sent: number[] = [];
    const ack = new AckBatcher((n) => sent.push(n));
    for (let i = 0; i < 5; i++) {
      ack.parsed(1000);
      vi.advanceTimersByTime(3);
    }
    vi.advanceTimersByTime(16);
    expect(sent).toEqual([5000]);
    for (let i = 0; i < 3; i++) ack.parsed(50000);
    expect(sent).toEqual([5000, 150000]);
    vi.advanceTimersByTime(100);
    expect(sent).toEqual([5000, 150000]);
  });

  it("flushes pending bytes on demand and cancel drops them", () => {
    const sent: number[] = [];
    const ack = new AckBatcher((n) => sent.push(n));
    ack.parsed(7);
    ack.flush();
    expect(sent).toEqual([7]);
    ack.parsed(9);
    ack.cancel();
    vi.advanceTimersByTime(50);
    expect(sent).toEqual([7]);
  });
});

describe("EarlyQueue", () => {
  it("keeps the first 256 items in order", () => {
    const q = new EarlyQueue();
    for (let i = 0; i < 300; i++) q.push({ data: String(i), binary: i % 2 === 1 });
    const items = q.drain();
    expect(items).toHaveLength(256);
    expect(items[0]).toEqual({ data: "0", binary: false });
    expect(items[255]).toEqual({ data: "255", binary: true });
    expect(q.drain()).toEqual([]);
  });
});

describe("WriteJoiner", () => {
  // Distinct bytes per message, so that a lost, doubled or reordered byte shows.
  let next = 0;
  const message = (size: number) => Uint8Array.from({ length: size }, () => next++ & 0xff);
  const K = 1024;

  it.each([
    { name: "one small message goes as it is", sizes: [4 * K], writes: [[4 * K, false]] },
    { name: "small messages join", sizes: [4 * K, 8 * K, 100], writes: [[12 * K + 100, true]] },
    { name: "a join stops where the next would not fit", sizes: [40 * K, 20 * K, 10 * K, 1], writes: [[60 * K, true], [10 * K + 1, true]] },
    { name: "messages filling a write exactly join", sizes: [32 * K, 32 * K], writes: [[64 * K, true]] },
    { name: "a large message goes alone", sizes: [2 * K, 1024 * K, 2 * K], writes: [[2 * K, false], [1024 * K, false], [2 * K, false]] },
    {
      name: "a large message is cut into writes of a limit given",
      sizes: [2 * K, 150 * K, 2 * K],
      limit: 64 * K,
      writes: [[2 * K, false], [64 * K, false], [64 * K, false], [24 * K, true]],
    },
    { name: "an empty message is kept", sizes: [0], writes: [[0, false]] },
  ])("$name", ({ sizes, writes, limit }: { sizes: number[]; writes: (number | boolean)[][]; limit?: number }) => {
    const joiner = new WriteJoiner();
    const queue = sizes.map(message);
    const join = (parts: Uint8Array[]) => {
      const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
      parts.reduce((at, p) => (out.set(p, at), at + p.length), 0);
      return out;
    };
    const expected = join(queue);
    const got: Uint8Array[] = [];
    const seen: [number, boolean][] = [];
    while (queue.length > 0) {
      const { bytes, joined } = joiner.take(queue, limit);
      got.push(Uint8Array.from(bytes));
      seen.push([bytes.length, joined !== null]);
      expect(bytes.length).toBeLessThanOrEqual(limit ?? Math.max(WRITE_JOIN_BYTES, ...sizes));
    }
    expect(seen).toEqual(writes);
    // Compared as bytes: a deep comparison of a MiB element by element takes
    // tens of seconds on a busy machine.
    expect(Buffer.compare(join(got), expected)).toBe(0);
  });

  it("cuts and joins to a smaller limit, keeping every byte in order", () => {
    const joiner = new WriteJoiner();
    const queue = [message(5000), message(100), message(3000)];
    const expected = Buffer.concat(queue.map((m) => Buffer.from(m)));
    const got: Buffer[] = [];
    const sizes: number[] = [];
    while (queue.length > 0) {
      const { bytes } = joiner.take(queue, 4096);
      sizes.push(bytes.length);
      got.push(Buffer.from(bytes));
    }
    expect(sizes).toEqual([4096, 904 + 100 + 3000]);
    expect(Buffer.compare(Buffer.concat(got), expected)).toBe(0);
  });

  it("reuses a buffer only once it is released", () => {
    const joiner = new WriteJoiner();
    const first = joiner.take([message(10), message(20)]);
    const held = Uint8Array.from(first.bytes);
    // Not released yet: the emulator may still be parsing it.
    const second = joiner.take([message(30), message(40)]);
    expect(second.joined).not.toBe(first.joined);
    expect(first.bytes).toEqual(held);
    joiner.release(first.joined!);
    const third = joiner.take([message(5), message(6)]);
    expect(third.joined).toBe(first.joined);
  });
});

describe("FeedPacer", () => {
  // The pacer's clock and the timers move together.
  let t = 0;
  const tick = (ms: number) => {
    t += ms;
    vi.advanceTimersByTime(ms);
  };
  beforeEach(() => {
    vi.useFakeTimers();
    t = 1000;
  });
  afterEach(() => vi.useRealTimers());

  it("holds the other panes' output while one is typed into and hands it over together once a period", () => {
    const pacer = new FeedPacer(() => t, 1000);
    const fed: string[] = [];
    const [typed, a, b] = [{}, {}, {}];
    // Nobody typing: handed over at once.
    pacer.feed(a, () => fed.push("a0"));
    expect(fed).toEqual(["a0"]);
    pacer.typedInto(typed);
    pacer.feed(typed, () => fed.push("typed"));
    pacer.feed(a, () => fed.push("a1"));
    tick(30);
    pacer.feed(b, () => fed.push("b1"));
    // A pane asking twice is handed over once, with its latest feed.
    pacer.feed(a, () => fed.push("a2"));
    expect(fed).toEqual(["a0", "typed"]);
    tick(OTHERS_FEED_MS - 31);
    expect(fed).toEqual(["a0", "typed"]);
    tick(1);
    expect(fed).toEqual(["a0", "typed", "a2", "b1"]);
    // A second after the last keystroke the others run free again.
    tick(1000);
    pacer.feed(a, () => fed.push("a3"));
    expect(fed.at(-1)).toBe("a3");
    // Typing into another pane frees it and holds the first.
    pacer.typedInto(a);
    pacer.feed(a, () => fed.push("a4"));
    pacer.feed(typed, () => fed.push("typed2"));
    expect(fed.at(-1)).toBe("a4");
    tick(OTHERS_FEED_MS);
    expect(fed.at(-1)).toBe("typed2");
  });

  it("tells a handing-over whether it was held, so a pane in sight hands over less while another is typed into", () => {
    const pacer = new FeedPacer(() => t, 1000);
    const seen: [string, boolean][] = [];
    const [typed, other] = [{}, {}];
    pacer.feed(other, (held) => seen.push(["other", held]));
    pacer.typedInto(typed);
    expect(pacer.typing()).toBe(true);
    pacer.feed(typed, (held) => seen.push(["typed", held]));
    pacer.feed(other, (held) => seen.push(["other", held]));
    tick(OTHERS_FEED_MS + AFTER_ECHO_MS);
    expect(seen).toEqual([
      ["other", false],
      ["typed", false],
      ["other", true],
    ]);
    tick(1000);
    expect(pacer.typing()).toBe(false);
  });

  it("keeps the others' handing-over away from a keystroke's echo, and holds them no longer than the limit", () => {
    const pacer = new FeedPacer(() => t, 1000);
    const fed: string[] = [];
    const [typed, other] = [{}, {}];
    pacer.typedInto(typed);
    pacer.feed(other, () => fed.push("other"));
    // A keystroke just before the period ends: the others wait for its echo.
    tick(OTHERS_FEED_MS - 10);
    pacer.typedInto(typed);
    tick(10);
    expect(fed).toEqual([]);
    // The echo comes; the others follow once the frames showing it are drawn.
    tick(5);
    pacer.feed(typed, () => fed.push("echo"));
    tick(AFTER_ECHO_MS - 1);
    expect(fed).toEqual(["echo"]);
    tick(1);
    expect(fed).toEqual(["echo", "other"]);
    // Keystrokes with no echo, one after another: the others still go once
    // held for the limit.
    pacer.feed(other, () => fed.push("other2"));
    for (let waited = 0; waited < MAX_HOLD_MS; waited += ECHO_WAIT_MS / 2) {
      expect(fed.at(-1)).toBe("other");
      pacer.typedInto(typed);
      tick(ECHO_WAIT_MS / 2);
    }
    expect(fed.at(-1)).toBe("other2");
  });
});

describe("HiddenFeed", () => {
  // Fake emulators: a pane's write waits until the test parses it, at a cost
  // in ms per KiB that moves the clock.
  let t = 0;
  beforeEach(() => {
    vi.useFakeTimers();
    t = 1000;
  });
  afterEach(() => vi.useRealTimers());
  const tick = (ms: number) => {
    t += ms;
    vi.advanceTimersByTime(ms);
  };
  type Write = { n: number; done: (ms: number) => void };

  function setup(names: string[], budget = 10, start?: (round: () => void) => void) {
    const feed = new HiddenFeed(() => t, () => budget, start);
    const log: string[] = [];
    const pending: Write[] = [];
    const panes = names.map((name) => {
      const p = { name, queued: 1 << 30, writes: [] as number[], want: () => {} };
      p.want = () =>
        feed.want(p, (most, parsed) => {
          const n = Math.min(most, p.queued);
          if (n === 0) return false;
          p.queued -= n;
          p.writes.push(n);
          log.push(name);
          pending.push({
            n,
            done: (ms) => {
              parsed(ms);
              if (p.queued > 0) p.want();
            },
          });
          return true;
        });
      return p;
    });
    // Parses the writes waiting, in order, at msPerKiB.
    const parse = (msPerKiB: number) => {
      for (const w of pending.splice(0)) {
        const ms = (w.n / 1024) * msPerKiB;
        t += ms;
        w.done(ms);
      }
    };
    return { feed, log, pending, panes, parse };
  }

  it("hands every waiting pane one write a round, in turn, and keeps rounds a period apart", () => {
    const { log, panes, parse } = setup(["a", "b", "c"]);
    for (const p of panes) p.want();
    tick(0);
    expect(log).toEqual(["a", "b", "c"]);
    expect(panes.map((p) => p.writes)).toEqual([[HIDDEN_SLICE_START], [HIDDEN_SLICE_START], [HIDDEN_SLICE_START]]);
    parse(0.25);
    tick(HIDDEN_ROUND_MS - 4);
    expect(log).toHaveLength(3);
    tick(1);
    expect(log).toEqual(["a", "b", "c", "a", "b", "c"]);
    // Nothing more while a round's writes wait to be parsed, however long.
    tick(HIDDEN_ROUND_MS * 10);
    expect(log).toHaveLength(6);
    // The round ended late: the period less the budget is left free after it.
    parse(0.25);
    tick(HIDDEN_ROUND_MS - 10 - 1);
    expect(log).toHaveLength(6);
    tick(1);
    expect(log).toHaveLength(9);
  });

  it.each([
    { name: "cheap output: writes grow, at most doubling, up to the largest", msPerKiB: 0.01, budget: 10, settle: HIDDEN_SLICE_MAX },
    // 3 panes x 1 KiB at 2 ms a KiB take 6 ms: over the budget of 3 ms, yet
    // every pane still moves on by the smallest write.
    { name: "dear output: writes shrink to the smallest", msPerKiB: 2, budget: 3, settle: HIDDEN_SLICE_MIN },
    // 10 ms over 3 panes at 0.25 ms a KiB: about 13 KiB each.
    { name: "writes settle where a round takes the budget", msPerKiB: 0.25, budget: 10, settle: 13653 },
  ])("$name", ({ msPerKiB, budget, settle }) => {
    const { panes, parse } = setup(["a", "b", "c"], budget);
    for (const p of panes) p.want();
    const sizes: number[] = [];
    for (let r = 0; r < 12; r++) {
      tick(HIDDEN_ROUND_MS);
      expect(panes.map((p) => p.writes.length)).toEqual([r + 1, r + 1, r + 1]);
      sizes.push(panes[0].writes.at(-1)!);
      parse(msPerKiB);
    }
    for (let i = 1; i < sizes.length; i++) expect(sizes[i]).toBeLessThanOrEqual(sizes[i - 1] * 2);
    expect(Math.abs(sizes.at(-1)! - settle)).toBeLessThanOrEqual(settle * 0.05);
  });

  it("a pane dropped (come into sight, or gone) holds no round, and a round never waits past the limit", () => {
    const { feed, log, pending, panes } = setup(["a", "b"]);
    const [a, b] = panes;
    a.want();
    b.want();
    tick(0);
    expect(log).toEqual(["a", "b"]);
    // a comes into sight: its write is no longer waited for.
    feed.drop(a);
    const bWrite = pending.pop()!;
    bWrite.done(1);
    tick(HIDDEN_ROUND_MS);
    expect(log).toEqual(["a", "b", "b"]);
    // b's terminal never answers: the next round goes after the limit.
    a.want();
    tick(HIDDEN_ROUND_LIMIT_MS - 1);
    expect(log).toEqual(["a", "b", "b"]);
    // (A timer set within a fake tick runs a millisecond later.)
    tick(2);
    expect(log).toEqual(["a", "b", "b", "a"]);
  });

  it("starts a round through start, and a round held there is one round", () => {
    const held: (() => void)[] = [];
    const { log, panes } = setup(["a"], 10, (round) => held.push(round));
    panes[0].want();
    tick(HIDDEN_ROUND_MS * 5);
    panes[0].want();
    expect(held).toHaveLength(1);
    expect(log).toEqual([]);
    held.shift()!();
    expect(log).toEqual(["a"]);
  });
});
