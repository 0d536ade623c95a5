import { describe, expect, it } from "vitest";
import { fit_header, GROUP_LEAST_PX } from "./header_fit";

// An agent's header: its name (74 px), the word "Needs input" (76 px with
// its space), the task (120 px) and the folder (160 px).
const parts = { name: 74, word: 76, about: 120, where: 160 };

describe("fit_header", () => {
  it.each([
    ["everything whole with room to spare", 600, { name: 74, word: 76, about: 120, where: 160 }],
    ["the task whole beside a shortened folder", 74 + 76 + 260, { name: 74, word: 76, about: 120, where: 140 }],
    ["both shortened to an even share", 74 + 76 + 180, { name: 74, word: 76, about: 90, where: 90 }],
    ["the folder left out rather than both cut below a readable width", 74 + 76 + 80, { name: 74, word: 76, about: 80, where: 0 }],
    ["both left out, the word whole", 74 + 76 + 30, { name: 74, word: 76, about: 0, where: 0 }],
    ["the word left out whole before the name is cut", 74 + 50, { name: 74, word: 0, about: 0, where: 0 }],
    ["the name shortened last", 50, { name: 50, word: 0, about: 0, where: 0 }],
  ])("%s", (_what, room, want) => {
    expect(fit_header(room, parts)).toEqual(want);
  });

  it("never gives a part more than its width, nor all parts more than the room", () => {
    for (let room = 0; room < 500; room += 7) {
      const f = fit_header(room, parts);
      expect(f.name + f.word + f.about + f.where).toBeLessThanOrEqual(Math.max(room, 0) + 1e-9);
      for (const k of ["about", "where"] as const) expect(f[k] === 0 || f[k] >= Math.min(GROUP_LEAST_PX, parts[k])).toBe(true);
      // A name with room beside it is never cut.
      if (room >= parts.name) expect(f.name).toBe(parts.name);
    }
  });

  it("leaves out parts that are not there", () => {
    expect(fit_header(300, { name: 40, word: 0, about: 0, where: 200 })).toEqual({ name: 40, word: 0, about: 0, where: 200 });
  });
});
