import { describe, expect, it } from "vitest";
import { fuzzy_score } from "./fuzzy";

describe("fuzzy_score", () => {
  it.each([
    ["empty query matches everything", "", "anything", 1],
    ["contained at the start", "new", "New tab ", 1000 - 0.1 * 5],
    ["contained later, case ignored", "TAB", "New tab ", 1000 - 2 * 4 - 0.1 * 5],
    ["scattered: n at 0 (streak 1), t at 4", "nt", "New tab ", 22],
    ["scattered: n at 0, t at 3", "nt", "Next tab ", 23],
    ["a streak adds 5 per step", "abd", "abcd", 15 + 20 + 9],
    ["a missing character drops the item", "nz", "New tab ", -1],
    ["characters out of order drop the item", "tn", "net", -1],
  ])("%s", (_name, query, text, expected) => {
    expect(fuzzy_score(query, text)).toBeCloseTo(expected as number, 9);
  });

  it("ranks Next tab above New tab for nt", () => {
    expect(fuzzy_score("nt", "Next tab ")).toBeGreaterThan(fuzzy_score("nt", "New tab "));
  });

  it("puts any contained match above a short query's scattered match", () => {
    const far = "x".repeat(200) + "split";
    expect(fuzzy_score("split", far)).toBeGreaterThan(fuzzy_score("split", "s p l i t"));
  });
});
