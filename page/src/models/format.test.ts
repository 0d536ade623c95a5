import { describe, expect, it } from "vitest";
import type { OpenRouterModel } from "../host/types";
import { fuzzy_score } from "../ui/fuzzy";
import { context_text, filter_models, model_size, price_text, PULL_NAME, sort_models } from "./format";

describe("model_size", () => {
  it.each([
    [5_300_000_000, "4.9 GB"],
    [800_000_000, "763 MB"],
    [1024 ** 3, "1.0 GB"],
    [1024 ** 3 - 1, "1024 MB"],
  ])("%d bytes → %s", (bytes, want) => expect(model_size(bytes)).toBe(want));
});

describe("context_text", () => {
  it.each([
    [0, "—"],
    [null, "—"],
    [2_000_000, "2M"],
    [1_048_576, "1.0M"],
    [200_000, "200K"],
    [131_072, "131K"],
  ])("%s → %s", (tokens, want) => expect(context_text(tokens)).toBe(want));
});

describe("price_text", () => {
  it.each([
    [null, "—"],
    [0, "Free"],
    [0.003, "<$0.01"],
    [3, "$3.00"],
    [15, "$15"],
    [9.999, "$10.00"],
  ])("%s → %s", (price, want) => expect(price_text(price)).toBe(want));
});

const m = (id: string, name = ""): OpenRouterModel => ({ id, name, context: 0, promptPrice: 0, completionPrice: 0 });

describe("sort_models", () => {
  it("orders by provider rank, then id; unknown providers last", () => {
    const ids = sort_models([m("zeta/a"), m("openai/gpt-5"), m("anthropic/claude-opus"), m("acme/x"), m("anthropic/claude-haiku"), m("qwen/q")]).map((x) => x.id);
    expect(ids).toEqual(["anthropic/claude-haiku", "anthropic/claude-opus", "openai/gpt-5", "qwen/q", "acme/x", "zeta/a"]);
  });
});

describe("filter_models", () => {
  const list = sort_models([m("anthropic/claude-sonnet-4", "Anthropic: Claude Sonnet 4"), m("openai/gpt-5", "OpenAI: GPT-5"), m("x/clever-ai", "Clever Model Assistant"), m("google/gemini-2.5-pro", "Google: Gemini 2.5 Pro")]);
  it("ranks ids and names that contain the query first", () => {
    const ids = filter_models(list, "claude", fuzzy_score).map((x) => x.id);
    expect(ids[0]).toBe("anthropic/claude-sonnet-4");
  });
  it("keeps scattered matches after contiguous ones and drops the rest", () => {
    const ids = filter_models(list, "cla", fuzzy_score).map((x) => x.id);
    expect(ids).toContain("anthropic/claude-sonnet-4");
    expect(ids).not.toContain("openai/gpt-5");
  });
  it("shows the first 200 of the sorted list for an empty query, at most 120 matches otherwise", () => {
    const many = Array.from({ length: 300 }, (_, i) => m(`acme/model-${String(i).padStart(3, "0")}`));
    expect(filter_models(many, "", fuzzy_score)).toHaveLength(200);
    expect(filter_models(many, "model", fuzzy_score)).toHaveLength(120);
  });
});

describe("pull names", () => {
  it.each([
    ["qwen3-coder:30b", true],
    ["library/llama3.2:1b", true],
    ["qwen3 coder", false],
    ["", false],
    ["x;rm -rf", false],
  ])("%j → %s", (name, ok) => expect(PULL_NAME.test(name)).toBe(ok));
});
