// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { getState } from "../state/app_state";
import { set_ui } from "../state/actions";
import { plug } from "../registry/plugins";
import { answer, reset_fake } from "../test/fake_ipc";
import { leaf, load_layout, split } from "../test/layout_fixture";
import { WorkArea } from "./WorkArea";
import { plug_quiet } from "../test/stand_ins";

plug_quiet("focus_terminal", "settle_visible_panes");

const ratio = () => (getState().tabs[0].root as { ratio: number }).ratio;

beforeAll(() => {
  Element.prototype.setPointerCapture = () => {};
  Element.prototype.releasePointerCapture = () => {};
  Element.prototype.hasPointerCapture = () => true;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
});

beforeEach(() => {
  // jsdom lays nothing out.
  vi.stubGlobal("ResizeObserver", class { observe() {} disconnect() {} });
  reset_fake();
  answer("git_info", { isRepo: false, root: null, branch: null, changed: 0 });
  load_layout(
    [{ id: "s", tabs: [{ id: "t", root: split("x", "row", leaf("a"), split("y", "col", leaf("b"), leaf("c")), 0.25), active: "b" }] }],
    { a: { agentId: "claude", launchedAgent: true, state: "needs_you", title: "✻ Refactor", provider: "ollama", model: "qwen3" } },
    { home: "/work" },
  );
});
afterEach(cleanup);

describe("the split view", () => {
  it("draws every pane of the tree with the split's shares and the pane headers", () => {
    const { container } = render(<WorkArea />);
    const sides = container.querySelectorAll<HTMLElement>(".split-row > .split-side");
    expect(sides[0].style.flexBasis).toBe("calc(25% - 3px)");
    expect(sides[1].style.flexBasis).toBe("calc(75% - 3px)");
    expect(container.querySelectorAll(".pane-frame")).toHaveLength(3);
    const a = container.querySelector('[data-pane-id="a"]')!;
    expect(a.className).toContain("attention");
    expect(a.querySelector(".pane-task")!.textContent).toBe("Refactor");
    expect(a.querySelector(".pane-status")!.textContent).toBe("Needs input");
    expect(a.querySelector(".pane-model")!.getAttribute("title")).toBe("Running on a local model (Ollama)");
    expect(a.querySelector(".pane-cwd")!.textContent).toBe("~/a");
    expect(container.querySelector('[data-pane-id="b"]')!.className).toContain("focused");
    expect(container.querySelector('[data-pane-id="c"]')!.className).toContain("dim");
  });

  it("drags a divider once per frame, marks the body while dragging and evens it on double click", () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal("cancelAnimationFrame", () => {});
    const { container } = render(<WorkArea />);
    const bar = container.querySelector<HTMLElement>('[data-split-id="x"]')!;
    bar.parentElement!.getBoundingClientRect = () => ({ left: 100, top: 0, width: 1000, height: 500 }) as DOMRect;
    fireEvent.pointerDown(bar, { button: 0, pointerId: 1, clientX: 350 });
    expect(document.body.classList.contains("resizing-col")).toBe(true);
    fireEvent.pointerMove(bar, { pointerId: 1, clientX: 500 });
    fireEvent.pointerMove(bar, { pointerId: 1, clientX: 600 });
    expect(ratio()).toBe(0.25);
    expect(frames).toHaveLength(1);
    act(() => frames[0](0));
    expect(ratio()).toBe(0.5);
    // Past the right side's least width (120 px and half the splitter) the
    // divider stops, short of 0.9.
    fireEvent.pointerUp(bar, { pointerId: 1, clientX: 1080 });
    expect(ratio()).toBeCloseTo(1 - 123 / 1000);
    expect(document.body.classList.contains("resizing-col")).toBe(false);
    fireEvent.doubleClick(bar);
    expect(ratio()).toBe(0.5);
    vi.unstubAllGlobals();
  });

  it("shows only the active pane of a zoomed tab, and a double click on a header zooms", () => {
    const { container } = render(<WorkArea />);
    fireEvent.doubleClick(container.querySelector('[data-pane-id="b"] .pane-header')!);
    expect(getState().tabs[0].zoomed).toBe(true);
    expect(container.querySelectorAll(".pane-frame")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Restore pane" })).toBeTruthy();
  });

  it("opens the find bar on its pane and reports matches", async () => {
    plug({ find_in_terminal: (_id, q) => Promise.resolve(q === "zz" ? { index: 0, count: 0 } : { index: 2, count: 5 }) });
    const { container } = render(<WorkArea />);
    act(() => set_ui({ search: "c" }));
    const field = screen.getByLabelText("Find in terminal");
    expect(container.querySelector('[data-pane-id="c"] .find-bar')).toBeTruthy();
    fireEvent.change(field, { target: { value: "err" } });
    expect(await screen.findByText("2 of 5")).toBeTruthy();
    fireEvent.change(field, { target: { value: "zz" } });
    expect(await screen.findByText("No results")).toBeTruthy();
    expect(container.querySelector(".find-bar")!.className).toContain("find-miss");
    fireEvent.keyDown(field, { key: "Escape" });
    expect(getState().ui.search).toBeNull();
  });

  it("shows the start page for a space without a tab", () => {
    load_layout([{ id: "empty", path: "/work/proj" }], {}, { home: "/work" });
    render(<WorkArea />);
    expect(screen.getByText("Space", { selector: ".empty-space-kicker" })).toBeTruthy();
    expect(screen.getByText("~/proj")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Open" })[1]);
    const s = getState();
    expect(s.tabs).toHaveLength(1);
    expect(s.panes[s.focusedPaneId!].profileId).toBe("bash");
  });
});
