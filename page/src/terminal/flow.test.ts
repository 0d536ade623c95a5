import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AckBatcher, EarlyQueue } from "./flow";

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
