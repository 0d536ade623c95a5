import { describe, expect, it } from "vitest";
import type { Settings } from "../state/settings";
import { agent_profile } from "../test/layout_fixture";
import { agent_second_line, decide_provider, launcher_agents, launcher_position } from "./decide";

const settings = (defaultProvider: string, openrouterModel = "", ollamaModel = "") =>
  ({ defaultProvider, openrouterModel, ollamaModel }) as Pick<Settings, "defaultProvider" | "openrouterModel" | "ollamaModel">;

describe("decide_provider", () => {
  it.each([
    // agent, given provider, given model, settings, result
    ["claude", undefined, undefined, settings("account", "anthropic/x"), { kind: "run", provider: "account" }],
    ["claude", undefined, undefined, settings("openrouter", "anthropic/x"), { kind: "run", provider: "openrouter", model: "anthropic/x" }],
    ["gemini", undefined, undefined, settings("openrouter", "anthropic/x"), { kind: "run", provider: "account" }],
    ["aider", "ollama", undefined, settings("account", "", "qwen3"), { kind: "run", provider: "account" }],
    ["claude", undefined, undefined, settings("openrouter"), { kind: "no_model", provider: "openrouter" }],
    ["codex", "ollama", undefined, settings("account", "anthropic/x"), { kind: "no_model", provider: "ollama" }],
    ["codex", "ollama", undefined, settings("account", "anthropic/x", "qwen3"), { kind: "run", provider: "ollama", model: "qwen3" }],
    ["opencode", "openrouter", "openai/gpt", settings("account", "anthropic/x"), { kind: "run", provider: "openrouter", model: "openai/gpt" }],
    ["claude", "account", undefined, settings("openrouter", "anthropic/x"), { kind: "run", provider: "account" }],
    ["claude", undefined, undefined, settings("something-else", "anthropic/x"), { kind: "run", provider: "account" }],
  ])("%s given %s/%s → %j", (agent, provider, model, s, want) => {
    expect(decide_provider(agent, { provider, model }, s)).toEqual(want);
  });
});

const agent = (id: string, installed: boolean) => agent_profile(id, id, installed);

describe("launcher_agents", () => {
  const mixed = [agent("claude", false), agent("codex", true), agent("gemini", false), agent("aider", true)];
  it.each([
    ["installed only, others counted", mixed, false, ["codex", "aider"], 2],
    ["show-all puts installed first", mixed, true, ["codex", "aider", "claude", "gemini"], 0],
    ["nothing installed lists everything, nothing more", [agent("claude", false), agent("codex", false)], false, ["claude", "codex"], 0],
    ["everything installed", [agent("claude", true), agent("codex", true)], false, ["claude", "codex"], 0],
  ])("%s", (_name, agents, showAll, ids, more) => {
    const r = launcher_agents(agents, showAll);
    expect(r.shown.map((a) => a.id)).toEqual(ids);
    expect(r.more).toBe(more);
  });
});

describe("agent_second_line", () => {
  it.each([
    [agent("gemini", false), "account", "", "Not installed · click to install"],
    [agent("gemini", true), "ollama", "", "Can't run on local models"],
    [agent("gemini", true), "openrouter", "x", "Not available on OpenRouter"],
    [agent("claude", true), "account", "x", "claude"],
    [agent("claude", true), "openrouter", "anthropic/claude-sonnet-4", "on anthropic/claude-sonnet-4"],
    [agent("codex", true), "openrouter", "", "on OpenRouter"],
    [agent("codex", true), "ollama", "", "on a local model"],
  ] as const)("%j on %s", (a, provider, model, want) => {
    expect(agent_second_line(a, provider, model)).toBe(want);
  });
});

describe("launcher_position", () => {
  it.each([
    [0, 0, 1600, 1000, { left: 620, top: 52, maxHeight: 914 }],
    [3, 40, 1600, 1000, { left: 8, top: 40, maxHeight: 926 }],
    [1500, 90, 1600, 1000, { left: 1232, top: 90, maxHeight: 876 }],
    [300, 0, 1600, 1000, { left: 300, top: 52, maxHeight: 914 }],
    // Below a button low in the window it moves up to keep a usable height.
    [20, 700, 1600, 840, { left: 20, top: 546, maxHeight: 260 }],
    [20, 500, 1600, 840, { left: 20, top: 500, maxHeight: 306 }],
    // A window shorter than that: from the top, as tall as it can be.
    [20, 90, 1600, 200, { left: 20, top: 8, maxHeight: 158 }],
  ])("x %d y %d in %d x %d", (x, y, w, h, want) => {
    expect(launcher_position(x, y, w, h)).toEqual(want);
  });
});
