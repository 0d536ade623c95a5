import { afterEach, describe, expect, it, vi } from "vitest";
import { Channel, invoke, listen } from "./index";

describe("Channel", () => {
  afterEach(() => vi.useRealTimers());

  it("delivers in index order whatever the arrival order", () => {
    const got: number[] = [];
    const ch = new Channel<number>((m) => got.push(m));
    for (const i of [1, 0, 3, 2, 4]) ch.receive(i, i);
    expect(got).toEqual([0, 1, 2, 3, 4]);
  });

  it("closes at the end marker only after every earlier message", () => {
    const got: number[] = [];
    const ch = new Channel<number>((m) => got.push(m));
    ch.receive(0, 0);
    ch.finish(3);
    ch.receive(2, 2);
    expect(got).toEqual([0]);
    ch.receive(1, 1);
    expect(got).toEqual([0, 1, 2]);
    ch.receive(3, 3); // after the end: dropped
    expect(got).toEqual([0, 1, 2]);
  });

  it("tells of its end once, after the last message", () => {
    const got: string[] = [];
    const ch = new Channel<number>((m) => got.push(String(m)));
    ch.onclose = () => got.push("end");
    ch.receive(0, 0);
    ch.finish(2);
    expect(got).toEqual(["0"]);
    ch.receive(1, 1);
    ch.finish(2);
    expect(got).toEqual(["0", "1", "end"]);
  });

  it("keeps delivering when the handler throws, and rethrows later", () => {
    vi.useFakeTimers();
    const got: number[] = [];
    const ch = new Channel<number>((m) => {
      got.push(m);
      if (m === 0) throw new Error("boom");
    });
    ch.receive(0, 0);
    ch.receive(1, 1);
    expect(got).toEqual([0, 1]);
    expect(() => vi.runAllTimers()).toThrow("boom");
  });

  it("serialises as its channel reference", () => {
    const ch = new Channel();
    expect(JSON.stringify({ onData: ch })).toBe(`{"onData":"__CHANNEL__:${ch.id}"}`);
  });
});

describe("without a window", () => {
  it("rejects a command with plain text", async () => {
    await expect(invoke("app_info")).rejects.toBe("The window bridge is not available.");
  });

  // A subscription that can never deliver is a failure, not a quiet one.
  it("rejects a subscription", async () => {
    await expect(listen("pane-meta", () => {})).rejects.toBe("The window bridge is not available.");
  });
});
