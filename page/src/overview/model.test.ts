import { describe, expect, it } from "vitest";
import type { Pane, PaneStatus } from "../state/layout_types";
import { pane } from "../test/layout_fixture";
import {
  agent_panes,
  card_screen,
  card_subtitle,
  inbox_filter,
  inbox_order,
  inbox_subtitle,
  move_selection,
  overview_filter,
  overview_order,
  overview_stats,
  state_counts,
  type InboxFilter,
  type OverviewFilter,
} from "./model";

const at = (hh: number, mm: number) => Date.UTC(2026, 0, 1, hh, mm);
const agent = (id: string, state: PaneStatus, stateSince: number, createdAt: number, extra: Partial<Pane> = {}) =>
  pane(id, "t", "s", { agentId: "codex", launchedAgent: true, state, stateSince, createdAt, ...extra });
const ids = (list: Pane[]) => list.map((p) => p.id).join(" ");

const panes = [
  agent("w1", "working", at(9, 0), at(8, 0)),
  agent("n1000", "needs_you", at(10, 0), at(8, 30)),
  agent("d", "done", at(9, 30), at(8, 45)),
  agent("n1005", "needs_you", at(10, 5), at(8, 10)),
  agent("i", "idle", at(11, 0), at(7, 0)),
  agent("z", "none", at(12, 0), at(6, 0)),
  agent("w2", "working", at(9, 45), at(7, 30)),
];

describe("orders", () => {
  it("the Inbox: waiting first, latest change first within a state, done before working", () => {
    expect(ids(inbox_order(panes))).toBe("n1005 n1000 d w2 w1 i z");
  });
  it("the Overview: waiting, then working before done, oldest pane first within a state", () => {
    expect(ids(overview_order(panes))).toBe("n1005 n1000 w2 w1 d i z");
  });
  it("lists agent panes only", () => {
    const all = { a: agent("a", "idle", 0, 0), s: pane("s", "t", "s") };
    expect(agent_panes(all).map((p) => p.id)).toEqual(["a"]);
  });
});

describe("filters", () => {
  it.each<[InboxFilter, string]>([
    ["all", "w1 n1000 d n1005 i z w2"],
    ["needs", "n1000 n1005"],
    ["working", "w1 w2"],
    ["done", "d"],
  ])("Inbox %s", (filter, shown) => expect(ids(inbox_filter(panes, filter))).toBe(shown));

  it.each<[OverviewFilter, string]>([
    ["all", "w1 n1000 d n1005 i z w2"],
    ["attention", "n1000 d n1005"],
    ["working", "w1 w2"],
  ])("Overview %s", (filter, shown) => expect(ids(overview_filter(panes, filter))).toBe(shown));

  it("counts each state", () => expect(state_counts(panes)).toEqual({ all: 7, needs: 2, working: 2, done: 1 }));
});

describe("texts", () => {
  it.each([
    [{ all: 1, needs: 0, working: 0, done: 0 }, "1 agent"],
    [{ all: 3, needs: 0, working: 2, done: 0 }, "3 agents · 2 working"],
    [{ all: 4, needs: 1, working: 1, done: 1 }, "4 agents · 1 working · 1 need input"],
    [{ all: 0, needs: 0, working: 0, done: 0 }, "0 agents"],
  ])("Overview statistics %j", (counts, text) => expect(overview_stats(counts)).toBe(text));

  it.each([
    [0, "Nothing waiting on you"],
    [2, "2 waiting on you"],
  ])("Inbox subtitle with %d waiting", (n, text) => expect(inbox_subtitle(n)).toBe(text));

  it.each<[string, Partial<Pane>, string]>([
    ["an OpenRouter pane with a model", { provider: "openrouter", model: "qwen/qwen3-coder" }, "Codex · api · qwen/qwen3-coder"],
    ["a pane on its own account", {}, "Codex · api"],
    ["an Ollama pane", { provider: "ollama", model: "llama3" }, "Codex · api"],
  ])("card subtitle of %s", (_what, extra, text) => {
    expect(card_subtitle("Codex", "api", agent("a", "idle", 0, 0, extra))).toBe(text);
  });

  it.each<[boolean, string[], boolean, string]>([
    [false, ["x"], true, "Not started yet. Open it to resume this session."],
    [false, ["x"], false, "Not started yet. Open it to start it."],
    [true, [], false, " "],
    [true, ["$ make", "ok"], true, "$ make\nok"],
  ])("card screen, started %s, lines %j, resumes %s", (started, lines, resumes, text) =>
    expect(card_screen(started, lines, resumes)).toBe(text));
});

describe("Overview selection", () => {
  it.each([
    ["Right moves on", 0, 3, "ArrowRight", 1],
    ["Down stops at the last card", 2, 3, "ArrowDown", 2],
    ["Left stops at the first card", 0, 3, "ArrowLeft", 0],
    ["Up moves back", 2, 3, "ArrowUp", 1],
    ["a filter leaving 2 cards at index 5: Down selects the last card", 5, 2, "ArrowDown", 1],
    ["a filter leaving 2 cards at index 5: Left lowers by one", 5, 2, "ArrowLeft", 4],
    ["other keys keep it", 1, 3, "x", 1],
  ])("%s", (_what, index, count, key, next) => expect(move_selection(index, count, key)).toBe(next));
});
