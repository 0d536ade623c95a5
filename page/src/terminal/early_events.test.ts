import { describe, expect, it } from "vitest";
import { EARLY_EVENT_LIMIT, EARLY_EVENT_MS, EarlyEvents } from "./early_events";

describe("EarlyEvents", () => {
  it("runs held events in arrival order once their id is known, and only for that id", () => {
    const ran: string[] = [];
    const early = new EarlyEvents(() => 0);
    early.hold(7, () => ran.push("title"));
    early.hold(8, () => ran.push("other"));
    early.hold(7, () => ran.push("exit"));
    early.release(7);
    expect(ran).toEqual(["title", "exit"]);
    early.release(7);
    expect(ran).toEqual(["title", "exit"]);
  });

  it("drops events that waited too long and holds no more than its limit", () => {
    let t = 0;
    const ran: number[] = [];
    const early = new EarlyEvents(() => t);
    early.hold(1, () => ran.push(1));
    t = EARLY_EVENT_MS + 1;
    for (let i = 0; i < EARLY_EVENT_LIMIT + 5; i++) early.hold(2, () => ran.push(2));
    early.release(1);
    early.release(2);
    expect(ran.filter((x) => x === 1)).toHaveLength(0);
    expect(ran).toHaveLength(EARLY_EVENT_LIMIT);
  });
});
