import { describe, expect, it } from "vitest";
import { visible_range } from "./scroll_box";

describe("rows drawn of a long change list", () => {
  it.each([
    ["the top of 20,000 rows in a 560 px list: a box's height drawn below", 0, 560, 28, 20000, { first: 0, end: 40 }],
    ["scrolled to row 1000: a box's height drawn on either side", 28000, 560, 28, 20000, { first: 980, end: 1040 }],
    ["a short box keeps the least overscan", 28000, 56, 28, 20000, { first: 992, end: 1010 }],
    ["scrolled past the end", 600000, 560, 28, 20000, { first: 20000, end: 20000 }],
    ["a list shorter than its box", 0, 560, 28, 3, { first: 0, end: 3 }],
    ["a box not measured yet", 0, 0, 24, 600, { first: 0, end: 8 }],
  ])("%s", (_, top, height, row, count, range) => {
    expect(visible_range(top, height, row, count)).toEqual(range);
  });
});
