import type { ReactElement } from "react";
import { describe, expect, it, vi } from "vitest";
import { CHECKS, type Check } from "./checks";

// The terminal renderer stands in: what matters is what the view asks it to draw.
const drawn: ReactElement<{ checks: Check[] }>[] = [];
vi.mock("../ink_term/mount", () => ({
  mount_ink_terminal: () => ({
    term: { rows: 30 },
    draw: (tree: ReactElement<{ checks: Check[] }>) => drawn.push(tree),
    fit() {},
    focus() {},
    dispose() {},
  }),
}));
const { mountDiagnostics } = await import("./mount");

describe("the diagnostics view", () => {
  it("draws every check pending from its first frame, never an empty list", () => {
    mountDiagnostics({} as HTMLElement, () => undefined, () => undefined);
    expect(drawn.length).toBeGreaterThan(0);
    const first = drawn[0].props.checks;
    expect(first.map((c) => [c.label, c.status])).toEqual(CHECKS.map(([, label]) => [label, "pending"]));
  });
});
