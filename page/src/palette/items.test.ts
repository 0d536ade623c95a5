import { beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { plug } from "../registry/plugins";
import { getState, setState } from "../state/app_state";
import { answer, reset_fake } from "../test/fake_ipc";
import { agent_profile, leaf, load_layout, split } from "../test/layout_fixture";
import { filter_palette, palette_items } from "./items";
import { plug_quiet } from "../test/stand_ins";

plug_quiet("focus_terminal", "settle_visible_panes");

const agent = agent_profile;

const launched: unknown[][] = [];

beforeEach(() => {
  reset_fake();
  answer("git_info", { isRepo: false, root: null, branch: null, changed: 0 });
  launched.length = 0;
  plug({ launch_agent: (...args) => void launched.push(args) });
  load_layout(
    [
      { id: "app", path: "/src/app", tabs: [{ id: "t", root: split("x", "row", leaf("sh"), leaf("cl")) }] },
      { id: "docs", path: "/src/docs", tabs: [{ id: "u", root: leaf("cx") }] },
    ],
    {
      cl: { agentId: "claude", launchedAgent: true, title: "⠋ Fixing tests", state: "needs_you" },
      cx: { agentId: "codex", launchedAgent: true },
    },
  );
  setState((s) => ({
    profiles: { ...s.profiles, agents: [agent("claude", "Claude Code", true), agent("codex", "Codex", false), agent("aider", "Aider", true)] },
    settings: { ...s.settings, openrouterModel: "" },
  }));
});

describe("palette_items", () => {
  it("lists agents, start actions, spaces and commands in that order", () => {
    const items = palette_items();
    const groups = [...new Set(items.map((i) => i.group))];
    expect(groups).toEqual(["Agents", "Start", "Spaces", "Commands"]);
    expect(items.filter((i) => i.group === "Agents").map((i) => [i.label, i.detail])).toEqual([
      ["Fixing tests", "Claude Code · app · Needs input"],
      ["Codex", "Codex · docs · Idle"],
    ]);
    expect(items.filter((i) => i.group === "Start").map((i) => [i.label, i.detail])).toEqual([
      ["New Claude Code session", undefined],
      ["New Codex session", "Not installed"],
      ["New Aider session", undefined],
      ["New Claude Code on OpenRouter", "choose a model"],
      ["New zsh tab", undefined],
      ["New Bash tab", undefined],
      ["New Claude Code in a git worktree…", undefined],
      ["New Aider in a git worktree…", undefined],
    ]);
    expect(items.filter((i) => i.group === "Spaces").map((i) => i.detail)).toEqual(["/src/app", "/src/docs"]);
  });

  it("shows each command label once with its first keys, then the five extra commands", () => {
    const commands = palette_items().filter((i) => i.group === "Commands");
    expect(commands.filter((c) => c.label === "Split right")).toEqual([expect.objectContaining({ keys: "Ctrl+Shift+D" })]);
    // 47 entries, two labels met twice.
    expect(commands).toHaveLength(45 + 5);
    expect(commands.slice(-5).map((c) => [c.label, c.keys])).toEqual([
      ["Re-detect shells and agents", undefined],
      ["Run diagnostics", undefined],
      ["Rename current tab…", undefined],
      ["Rename current space…", undefined],
      ["Restart current pane", undefined],
    ]);
  });

  it("runs start actions in the active space and reveals agents", () => {
    const items = palette_items();
    items.find((i) => i.label === "New Claude Code on OpenRouter")!.run();
    expect(launched).toEqual([["app", "claude", "/src/app", { provider: "openrouter" }]]);
    items.find((i) => i.label === "Codex")!.run();
    expect(getState()).toMatchObject({ activeSpaceId: "docs", focusedPaneId: "cx" });
  });
});

describe("filter_palette", () => {
  const items = () => palette_items();

  it("groups everything under headings without a query", () => {
    const rows = filter_palette(items(), "");
    expect(rows).toHaveLength(items().length);
    expect(rows.filter((r) => r.heading).map((r) => r.heading)).toEqual(["Agents", "Start", "Spaces", "Commands"]);
  });

  it("ranks Next tab above New tab for nt and drops what does not match", () => {
    const rows = filter_palette(items(), "nt");
    const labels = rows.map((r) => r.item.label);
    expect(labels.indexOf("Next tab")).toBeLessThan(labels.indexOf("New tab"));
    expect(rows.every((r) => r.heading === undefined)).toBe(true);
    expect(filter_palette(items(), "zqx")).toEqual([]);
  });

  it("puts a contained match first and keeps at most 50 rows", () => {
    expect(filter_palette(items(), "split down")[0].item.label).toBe("Split down");
    // Every scored text holds the blank between label and detail.
    expect(items().length).toBeGreaterThan(50);
    expect(filter_palette(items(), " ")).toHaveLength(50);
  });
});
