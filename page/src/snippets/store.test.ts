import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { getState, setState } from "../state/app_state";
import { answer, reset_fake, sent } from "../test/fake_ipc";
import { add_snippet, DEFAULT_SNIPPETS, load_snippets, remove_snippet, snippets_from_doc } from "./store";

const ids = (doc: unknown) => snippets_from_doc(doc).map((s) => s.id);
const defaults = DEFAULT_SNIPPETS.map((s) => s.id);

describe("snippets_from_doc", () => {
  it.each([
    ["missing store", null, defaults],
    ["broken document", "not json", defaults],
    ["document without items", { version: 1 }, defaults],
    ["items that are not a list", { version: 1, items: { a: 1 } }, defaults],
    ["an emptied list stays empty", { version: 1, items: [] }, []],
    ["the user's list", { version: 1, items: [{ id: "a", name: "A", text: "do a" }] }, ["a"]],
    ["an older bare list", [{ id: "b", name: "B", text: "do b" }], ["b"]],
    ["entries without text are dropped", { items: [{ id: "c", name: "C" }, null, { id: "d", name: "D", text: "x" }] }, ["d"]],
  ])("%s", (_name, doc, want) => {
    expect(ids(doc)).toEqual(want);
  });

  it("ships the five prompts", () => {
    expect(snippets_from_doc(null).map((s) => s.name)).toEqual([
      "Review my changes",
      "Write tests",
      "Explain this error",
      "Commit message",
      "Plan before coding",
    ]);
  });

  it("gives an older entry without id one and trims its name", () => {
    const [s] = snippets_from_doc({ items: [{ name: "  Fix  ", text: "fix it" }] });
    expect(s.name).toBe("Fix");
    expect(s.id).not.toBe("");
  });
});

describe("snippet store", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    reset_fake();
    answer("save_json", null);
  });
  afterEach(() => vi.useRealTimers());

  it("writes two quick additions once, 400 ms after the last", async () => {
    answer("load_json", null);
    await load_snippets();
    add_snippet("  One ", "first");
    vi.advanceTimersByTime(300);
    add_snippet("Two", "second");
    vi.advanceTimersByTime(399);
    expect(sent.filter((c) => c.cmd === "save_json")).toEqual([]);
    vi.advanceTimersByTime(1);
    const saves = sent.filter((c) => c.cmd === "save_json");
    expect(saves).toHaveLength(1);
    const value = saves[0].args.value as { version: number; items: { name: string }[] };
    expect(value.version).toBe(1);
    expect(value.items.slice(-2).map((i) => i.name)).toEqual(["One", "Two"]);
  });

  it("keeps an emptied list empty across a restart", async () => {
    answer("load_json", null);
    await load_snippets();
    for (const s of getState().snippets) remove_snippet(s.id);
    vi.advanceTimersByTime(400);
    const saved = sent.filter((c) => c.cmd === "save_json").at(-1)!.args.value;
    setState({ snippets: DEFAULT_SNIPPETS.map((s) => ({ ...s })) });
    answer("load_json", saved);
    await load_snippets();
    expect(getState().snippets).toEqual([]);
  });
});
