// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { DiffBody } from "./DiffBody";
import { DIFF_ROW_HEIGHT } from "./rows";

afterEach(cleanup);

// jsdom lays nothing out: the box's height is given here as a window would.
function sized(el: HTMLElement, height: number) {
  Object.defineProperty(el, "clientHeight", { configurable: true, get: () => height });
}

it("draws the rows near sight of a long diff and follows each scroll at once", () => {
  const text = "@@ -1 +1 @@\n" + Array.from({ length: 100_000 }, (_, i) => `+line ${i}`).join("\n");
  const { container } = render(<DiffBody text={text} />);
  const body = container.querySelector<HTMLElement>(".diff-body")!;
  expect(body.dataset.rows).toBe("3001");
  sized(body, 36 * DIFF_ROW_HEIGHT);
  act(() => body.dispatchEvent(new Event("scroll")));
  const drawn = () => [...body.querySelectorAll(".diff-line")].map((l) => l.textContent);
  expect(drawn()[0]).toBe("@@ -1 +1 @@");
  expect(drawn().length).toBeLessThan(100);
  // No act: the rows must be there when the scroll event has been handled.
  body.scrollTop = 1500 * DIFF_ROW_HEIGHT;
  body.dispatchEvent(new Event("scroll"));
  expect(drawn()).toContain("+line 1499");
  expect(drawn()).toContain("+line 1534");
  expect(drawn().length).toBeLessThan(150);
  const rows = body.querySelector<HTMLElement>(".diff-rows")!;
  expect(parseFloat(rows.style.height)).toBeCloseTo(3001 * DIFF_ROW_HEIGHT + 6, 3);
  body.scrollTop = 3001 * DIFF_ROW_HEIGHT;
  body.dispatchEvent(new Event("scroll"));
  expect(drawn().at(-1)).toBe("… 97001 more lines. Use “Copy diff” or open the file to see the rest.");
});

it("cuts a line too long to lay out and says how much is left", () => {
  const { container } = render(<DiffBody text={"+++ b/data.json (new file)\n+" + "x".repeat(1 << 20)} />);
  const lines = container.querySelectorAll(".diff-line");
  expect(lines).toHaveLength(2);
  expect(lines[1].textContent).toBe("+" + "x".repeat(1999) + " … 1046577 more characters. Use “Copy diff” or open the file to see the rest.");
  expect(lines[1].querySelector(".diff-more")).not.toBeNull();
});
