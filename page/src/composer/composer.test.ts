import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { plug } from "../registry/plugins";
import { getState, setState } from "../state/app_state";
import type { Pane } from "../state/types";
import { reset_fake } from "../test/fake_ipc";
import { leaf, load_layout, split } from "../test/layout_fixture";
import { send_prompt } from "./send";
import { composer_targets, initial_selection, insert_snippet } from "./targets";

// Space "app": a shell, claude (running), codex (running); space "docs": aider
// (running) and gemini (not started).
function layout(): void {
  load_layout(
    [
      { id: "app", path: "/src/app", tabs: [{ id: "t", root: split("x", "row", leaf("sh"), split("y", "col", leaf("cl"), leaf("cx"))) }] },
      { id: "docs", path: "/src/docs", tabs: [{ id: "u", root: split("z", "row", leaf("ai"), leaf("ge")) }] },
    ],
    {
      sh: { ptyId: 1 },
      cl: { agentId: "claude", launchedAgent: true, ptyId: 2 },
      cx: { agentId: "codex", launchedAgent: true, ptyId: 3 },
      ai: { agentId: "aider", launchedAgent: true, ptyId: 4 },
      ge: { agentId: "gemini", launchedAgent: true },
    } as Record<string, Partial<Pane>>,
  );
}

beforeEach(() => {
  reset_fake();
  layout();
});

describe("composer targets", () => {
  it("are the agent panes with a running process", () => {
    expect(composer_targets(getState()).map((p) => p.id).sort()).toEqual(["ai", "cl", "cx"]);
  });

  it.each([
    ["a focused running agent alone", "app", "cx", ["cx"]],
    ["a focused shell: every running agent of the active space", "app", "sh", ["cl", "cx"]],
    ["a focused agent without a process: the active space's agents", "docs", "ge", ["ai"]],
    ["nothing focused", "docs", null, ["ai"]],
  ])("%s", (_name, space, focused, want) => {
    setState({ activeSpaceId: space, focusedPaneId: focused });
    expect(initial_selection(getState()).sort()).toEqual(want);
  });

  it("selects nothing in a space without running agents", () => {
    setState((s) => ({ activeSpaceId: "docs", focusedPaneId: "ge", panes: { ...s.panes, ai: { ...s.panes.ai, ptyId: undefined } } }));
    expect(initial_selection(getState())).toEqual([]);
  });
});

describe("insert_snippet", () => {
  it.each([
    ["", "Write tests.", "Write tests."],
    ["first", "Write tests.", "first\nWrite tests."],
  ])("%j + %j", (prompt, text, want) => expect(insert_snippet(prompt, text)).toBe(want));
});

describe("send_prompt", () => {
  const calls: string[] = [];
  beforeEach(() => {
    vi.useFakeTimers();
    calls.length = 0;
    plug({
      paste_text: (id, text) => void calls.push(`paste ${id} ${JSON.stringify(text)}`),
      type_into_pane: (id, text) => void calls.push(`type ${id} ${JSON.stringify(text)}`),
    });
    setState((s) => ({ ui: { ...s.ui, toasts: [] } }));
  });
  afterEach(() => vi.useRealTimers());

  it("pastes the trimmed prompt into each pane, then a carriage return 120 ms later", () => {
    expect(send_prompt("  fix the tests \n", ["cl", "cx"])).toBe(2);
    expect(calls).toEqual(['paste cl "fix the tests"', 'paste cx "fix the tests"']);
    vi.advanceTimersByTime(119);
    expect(calls).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(calls.slice(2)).toEqual(['type cl "\\r"', 'type cx "\\r"']);
    expect(getState().ui.toasts.map((t) => t.title)).toEqual(["Prompt sent to 2 agents"]);
  });

  it.each([
    ["a blank prompt", "  \n ", ["cl"]],
    ["no selection", "hello", []],
    ["only panes that stopped running", "hello", ["ge", "sh"]],
  ])("sends nothing for %s", (_name, prompt, selected) => {
    expect(send_prompt(prompt, selected)).toBe(0);
    vi.runAllTimers();
    expect(calls).toEqual([]);
    expect(getState().ui.toasts).toEqual([]);
  });

  it("says one prompt for one pane", () => {
    send_prompt("hi", ["ai"]);
    expect(getState().ui.toasts.map((t) => t.title)).toEqual(["Prompt sent"]);
  });
});
