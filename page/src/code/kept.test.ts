import { beforeEach, describe, expect, it } from "vitest";
import { plugins } from "../registry/plugins";
import { getState } from "../state/app_state";
import { set_ui } from "../state/actions";
import { forget_code_view, kept_view } from "./kept";

const view = (root: string, tabs: { path: string; dirty: boolean }[] = []) => ({ root, tabs });
const answer = (yes: boolean) => {
  const prompt = getState().ui.prompt!;
  set_ui({ prompt: null });
  if (yes) prompt.onSubmit("");
};

beforeEach(() => {
  for (const id of ["a", "b"]) forget_code_view(id);
  set_ui({ prompt: null });
});

describe("a space's code view while the page runs", () => {
  it("is the same view each time its space comes back, and a new one once forgotten", () => {
    const a = kept_view("a", "/src/a", () => view("/src/a", [{ path: "x.ts", dirty: true }]));
    kept_view("b", "/src/b", () => view("/src/b"));
    expect(kept_view("a", "/src/a", () => view("/src/a"))).toBe(a);
    forget_code_view("a");
    expect(kept_view("a", "/src/a", () => view("/src/a")).tabs).toEqual([]);
  });

  it("starts afresh for another folder under the same space id", () => {
    const a = kept_view("a", "/src/a", () => view("/src/a", [{ path: "x.ts", dirty: true }]));
    expect(kept_view("a", "/src/other", () => view("/src/other"))).not.toBe(a);
  });
});

describe("asking before the unsaved files of a space are dropped", () => {
  const tabs = [
    { path: "src/one.ts", dirty: true },
    { path: "clean.ts", dirty: false },
    { path: "docs/two.md", dirty: true },
  ];

  it.each([
    ["every file confirmed", [true, true], ["Close one.ts?", "Close two.md?"], true],
    ["the first one cancelled", [false], ["Close one.ts?"], false],
    ["the second one cancelled", [true, false], ["Close one.ts?", "Close two.md?"], false],
  ])("%s", (_, answers, titles, done) => {
    kept_view("a", "/src/a", () => view("/src/a", tabs));
    let ran = false;
    const asked: string[] = [];
    plugins.confirm_unsaved_code("a", () => (ran = true));
    for (const yes of answers) {
      const prompt = getState().ui.prompt!;
      asked.push(prompt.title);
      expect(prompt).toMatchObject({
        message: "Your unsaved changes to this file will be lost.",
        confirmLabel: "Close without saving",
        confirmOnly: true,
        danger: true,
      });
      answer(yes);
    }
    expect(asked).toEqual(titles);
    expect(getState().ui.prompt).toBeNull();
    expect(ran).toBe(done);
  });

  it("goes on at once for a space without unsaved files or without a view", () => {
    kept_view("a", "/src/a", () => view("/src/a", [{ path: "clean.ts", dirty: false }]));
    const ran: string[] = [];
    plugins.confirm_unsaved_code("a", () => ran.push("a"));
    plugins.confirm_unsaved_code("b", () => ran.push("b"));
    expect(ran).toEqual(["a", "b"]);
    expect(getState().ui.prompt).toBeNull();
  });
});
