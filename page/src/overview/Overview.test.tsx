// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
const screens = vi.hoisted(() => ({ version: {} as Record<string, number>, reads: [] as string[] }));
import { plug } from "../registry/plugins";
plug({
  screen_version: (id: string) => screens.version[id] ?? -1,
  last_screen_lines: (id: string) => {
    screens.reads.push(id);
    return [`screen of ${id} at ${screens.version[id]}`];
  },
});
import { getState } from "../state/app_state";
import { set_ui } from "../state/actions";
import { leaf, load_layout } from "../test/layout_fixture";
import { Overview } from "./Overview";

beforeEach(() => {
  Element.prototype.scrollIntoView = () => {};
  vi.useFakeTimers();
  screens.version = { a: 1, b: 1 };
  screens.reads = [];
  load_layout(
    [
      { id: "s", tabs: [{ id: "t1", root: leaf("a") }, { id: "t2", root: leaf("b") }, { id: "t3", root: leaf("c") }] },
      { id: "other", tabs: [{ id: "t4", root: leaf("sh") }] },
    ],
    {
      a: { agentId: "codex", launchedAgent: true, state: "working", ptyId: 1, createdAt: 1 },
      b: { agentId: "codex", launchedAgent: true, state: "needs_you", ptyId: 2, createdAt: 2 },
      c: { agentId: "codex", launchedAgent: true, state: "idle", createdAt: 3 },
    },
  );
  set_ui({ overview: true });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const cards = (c: HTMLElement) => [...c.querySelectorAll<HTMLElement>(".ov-card")];

describe("the Overview", () => {
  it("reads a card's screen only when the pane's screen changed", () => {
    const { container } = render(<Overview />);
    expect(cards(container).map((el) => el.dataset.paneId)).toEqual(["b", "a", "c"]);
    expect(screens.reads.sort()).toEqual(["a", "b"]);
    expect(cards(container)[2].querySelector(".ov-screen")!.textContent).toBe("Not started yet. Open it to start it.");
    screens.reads = [];
    act(() => vi.advanceTimersByTime(2100));
    expect(screens.reads).toEqual([]);
    screens.version.a = 2;
    act(() => vi.advanceTimersByTime(700));
    expect(screens.reads).toEqual(["a"]);
    expect(cards(container)[1].querySelector(".ov-screen")!.textContent).toBe("screen of a at 2");
  });

  it("moves the selection with the arrows and opens the card with Enter", () => {
    const { container } = render(<Overview />);
    const selected = () => cards(container).findIndex((el) => el.classList.contains("selected"));
    expect(selected()).toBe(0);
    fireEvent.keyDown(window, { key: "ArrowRight" });
    fireEvent.keyDown(window, { key: "ArrowDown" });
    fireEvent.keyDown(window, { key: "ArrowDown" });
    expect(selected()).toBe(2);
    fireEvent.keyDown(window, { key: "ArrowLeft" });
    expect(selected()).toBe(1);
    fireEvent.keyDown(window, { key: "Enter" });
    const s = getState();
    expect([s.ui.overview, s.focusedPaneId, s.spaces[0].activeTabId]).toEqual([false, "a", "t1"]);
  });

  it("keeps the selection when a filter leaves fewer cards: nothing is highlighted and Enter does nothing", () => {
    const { container, getByRole } = render(<Overview />);
    fireEvent.keyDown(window, { key: "ArrowRight" });
    fireEvent.keyDown(window, { key: "ArrowRight" });
    fireEvent.click(getByRole("radio", { name: /Working/ }));
    expect(cards(container).map((el) => el.dataset.paneId)).toEqual(["a"]);
    expect(container.querySelector(".ov-card.selected")).toBeNull();
    fireEvent.keyDown(window, { key: "Enter" });
    expect(getState().ui.overview).toBe(true);
    fireEvent.keyDown(window, { key: "ArrowUp" });
    expect(container.querySelector(".ov-card.selected")).toBeNull();
    fireEvent.keyDown(window, { key: "ArrowDown" });
    expect(cards(container)[0].classList.contains("selected")).toBe(true);
  });

  it("leaves keys typed into a terminal alone", () => {
    const { container } = render(<Overview />);
    const input = document.createElement("textarea");
    input.className = "xterm-helper-textarea";
    document.body.appendChild(input);
    fireEvent.keyDown(input, { key: "ArrowRight" });
    expect(cards(container)[0].classList.contains("selected")).toBe(true);
    input.remove();
  });
});
