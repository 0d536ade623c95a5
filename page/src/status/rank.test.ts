import { describe, expect, it } from "vitest";
import type { PaneStatus } from "../state/layout_types";
import { relative_age, top_status } from "./rank";

describe("relative_age", () => {
  const now = 1_700_000_000_000;
  it.each([
    ["just now", 0, "<1m"],
    ["59.9 s", 59_900, "<1m"],
    ["one minute", 60_000, "1m"],
    ["59 min 59 s", 3_599_000, "59m"],
    ["one hour", 3_600_000, "1h"],
    ["23 h 59 min", 86_399_000, "23h"],
    ["one day", 86_400_000, "1d"],
    ["ten days", 864_000_000, "10d"],
    ["a time in the future", -120_000, "<1m"],
  ])("%s ago reads %s", (_what, ago, text) => {
    expect(relative_age(now - ago, now)).toBe(text);
  });
});

describe("top_status", () => {
  it.each<[PaneStatus[], PaneStatus]>([
    [[], "none"],
    [["none", "idle"], "idle"],
    [["idle", "done", "none"], "done"],
    [["done", "working", "idle"], "working"],
    [["working", "needs_you", "done"], "needs_you"],
  ])("%j sums up to %s", (states, top) => {
    expect(top_status(states)).toBe(top);
  });
});
