// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { getState } from "../state/app_state";
import { set_ui } from "../state/actions";
import { answer, reset_fake } from "../test/fake_ipc";
import { leaf, load_layout } from "../test/layout_fixture";
import { Palette } from "./Palette";
import { plug_quiet } from "../test/stand_ins";

plug_quiet("focus_terminal", "settle_visible_panes");

beforeEach(() => {
  reset_fake();
  answer("git_info", { isRepo: false, root: null, branch: null, changed: 0 });
  Element.prototype.scrollIntoView = () => {};
  load_layout([{ id: "s", tabs: [{ id: "t1", root: leaf("a") }, { id: "t2", root: leaf("b") }] }]);
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const open = () => {
  render(<Palette />);
  act(() => set_ui({ palette: true }));
  return screen.getByLabelText("Search agents, spaces and commands");
};

describe("the palette", () => {
  it("runs the command found by typing, after closing", () => {
    const field = open();
    fireEvent.change(field, { target: { value: "next tab" } });
    const first = screen.getAllByRole("option")[0];
    expect(first.textContent).toContain("Next tab");
    expect(first.getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(getState().ui.palette).toBe(false);
    expect(getState().spaces[0].activeTabId).toBe("t1");
    act(() => void vi.runOnlyPendingTimers());
    expect(getState().spaces[0].activeTabId).toBe("t2");
  });

  it("moves the selection without wrapping and back to the top when the query changes", () => {
    const field = open();
    fireEvent.change(field, { target: { value: "split" } });
    fireEvent.keyDown(field, { key: "ArrowUp" });
    expect(screen.getAllByRole("option")[0].getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(field, { key: "ArrowDown" });
    expect(screen.getAllByRole("option")[1].getAttribute("aria-selected")).toBe("true");
    fireEvent.change(field, { target: { value: "split d" } });
    expect(screen.getAllByRole("option")[0].getAttribute("aria-selected")).toBe("true");
  });

  it("says when nothing matches and closes on Escape", () => {
    const field = open();
    fireEvent.change(field, { target: { value: "qqqq" } });
    expect(screen.getByText("No results for “qqqq”")).toBeTruthy();
    expect(screen.getByText("0 results")).toBeTruthy();
    fireEvent.keyDown(field, { key: "Escape" });
    expect(getState().ui.palette).toBe(false);
  });
});
