import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AckBatcher, AFTER_ECHO_MS, EarlyQueue, ECHO_WAIT_MS, FeedPacer, MAX_HOLD_MS, OTHERS_FEED_MS, WRITE_JOIN_BYTES, WriteJoiner } from "./flow";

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
    { name: "an empty message is kept", sizes: [0], writes: [[0, false]] },
  ])("$name", ({ sizes, writes }) => {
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
      const { bytes, joined } = joiner.take(queue);
      got.push(Uint8Array.from(bytes));
      seen.push([bytes.length, joined !== null]);
      expect(bytes.length).toBeLessThanOrEqual(Math.max(WRITE_JOIN_BYTES, ...sizes));
    }
    expect(seen).toEqual(writes);
    // Compared as bytes: a deep comparison of a MiB element by element takes
    // tens of seconds on a busy machine.
    expect(Buffer.compare(join(got), expected)).toBe(0);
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
