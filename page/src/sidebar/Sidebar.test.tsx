// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { getState, setState } from "../state/app_state";
import { set_ui } from "../state/actions";
import type { UiState } from "../state/types";
import { answer, reset_fake } from "../test/fake_ipc";
import { leaf, load_layout } from "../test/layout_fixture";
import { Sidebar, toggle_tool } from "./Sidebar";
import { TabStrip } from "./TabStrip";
import { keys_for } from "../keys/shortcut_list";
import { plug_quiet } from "../test/stand_ins";

plug_quiet("apply_terminal_settings", "focus_terminal", "connect_terminals", "settle_visible_panes");

beforeEach(() => {
  reset_fake();
  answer("git_info", { isRepo: false, root: null, branch: null, changed: 0 });
  load_layout(
    [
      { id: "web", tabs: [{ id: "t1", root: leaf("a") }, { id: "t2", root: leaf("sh1") }] },
      { id: "api", tabs: [{ id: "t3", root: leaf("sh2") }, { id: "t4", root: leaf("sh3") }] },
    ],
    { a: { agentId: "codex", launchedAgent: true, state: "idle", createdAt: 5 } },
  );
});
afterEach(cleanup);

const row = (c: HTMLElement, name: string) =>
  [...c.querySelectorAll<HTMLElement>(".space-row")].find((r) => r.querySelector(".space-name")!.textContent === name)!;

describe("the sidebar", () => {
  it("hides the Pinned section for two spaces and shows its hint for a third", () => {
    const { container } = render(<Sidebar />);
    expect(container.querySelector('[aria-label="Pinned"]')).toBeNull();
    act(() => add_third_space());
    expect(container.querySelector(".pinned-hint")!.textContent).toBe("Drag a space here to pin it");
  });

  it("shows a shell-only space with its shell count and no chevron", () => {
    const { container } = render(<Sidebar />);
    const api = row(container, "api");
    expect(api.querySelector(".space-trail")!.textContent).toBe("2");
    expect(api.querySelector(".chevron")).toBeNull();
    expect(row(container, "web").querySelector(".chevron")).not.toBeNull();
  });

  it("reads a never-shown agent as not started, and a press on it reveals it", () => {
    const { container } = render(<Sidebar />);
    const agent = container.querySelector<HTMLElement>('.agent-row[data-pane-id="a"]')!;
    expect(agent.querySelector(".agent-line")!.textContent).toBe("Not started · click to start");
    act(() => set_ui({ overview: true }));
    fireEvent.mouseDown(row(container, "api").querySelector(".space-name")!, { button: 0, clientX: 10, clientY: 10 });
    fireEvent.mouseUp(window, { button: 0, clientX: 10, clientY: 10 });
    fireEvent.click(row(container, "api").querySelector(".space-name")!);
    expect(getState().activeSpaceId).toBe("api");
    fireEvent.mouseDown(agent, { button: 0 });
    expect([getState().activeSpaceId, getState().focusedPaneId, getState().ui.overview]).toEqual(["web", "a", false]);
  });

  it("ignores the click that ends a drag", () => {
    vi.useFakeTimers();
    const { container } = render(<Sidebar />);
    const list = container.querySelector(".space-list")!;
    document.elementFromPoint = () => list;
    const name = row(container, "api").querySelector(".space-name")!;
    fireEvent.mouseDown(name, { button: 0, clientX: 10, clientY: 10 });
    fireEvent.mouseMove(window, { clientX: 10, clientY: 30 });
    expect(document.body.classList.contains("dragging-space")).toBe(true);
    fireEvent.mouseUp(window, { button: 0, clientX: 10, clientY: 30 });
    fireEvent.click(name);
    vi.advanceTimersByTime(10);
    vi.useRealTimers();
    expect(getState().activeSpaceId).toBe("web");
    expect(document.body.classList.contains("dragging-space")).toBe(false);
    // Dropped on the list's empty area: the space goes to the end.
    expect(getState().spaces.map((s) => s.id)).toEqual(["web", "api"]);
  });
});

describe("tool exclusivity", () => {
  const open = (): string[] =>
    (["overview", "inbox", "changes", "code", "clipboard", "composer"] as const).filter((k) => getState().ui[k]);
  it.each<[string, Partial<UiState>, Parameters<typeof toggle_tool>[0], string[]]>([
    ["Inbox closes Changes, Code and Clipboard", { changes: true, code: true, clipboard: true, overview: true }, "inbox", ["overview", "inbox"]],
    ["Code closes the Inbox", { inbox: true, composer: true }, "code", ["code", "composer"]],
    ["Clipboard closes Changes", { changes: true }, "clipboard", ["clipboard"]],
    ["Overview toggles alone", { inbox: true }, "overview", ["overview", "inbox"]],
    ["Composer toggles alone", { code: true, composer: true }, "composer", ["code"]],
    ["an open Inbox closes", { inbox: true, overview: true }, "inbox", ["overview"]],
  ])("%s", (_what, before, tool, after) => {
    set_ui(before);
    toggle_tool(tool);
    expect(open().sort()).toEqual(after.sort());
  });
});

function add_third_space(): void {
  const s = getState();
  setState({ spaces: [...s.spaces, { id: "third", name: "third", path: "/work/third", color: 2 }] });
}

describe("the tab strip", () => {
  it("offers a tab's menu with the keys that do what each entry does: none closes a tab", () => {
    // jsdom lays nothing out.
    vi.stubGlobal("ResizeObserver", class { observe() {} disconnect() {} });
    const { container } = render(<TabStrip />);
    fireEvent.contextMenu(container.querySelector('.tab[data-tab-id="t2"]')!, { clientX: 20, clientY: 20 });
    const items = getState().ui.menu!.items.filter((i) => !i.separator);
    expect(items.map((i) => [i.label, i.shortcut === undefined ? i.hint : keys_for(i.shortcut)])).toEqual([
      ["Rename tab…", undefined],
      ["Split right", "Ctrl+Shift+D"],
      ["Split down", "Ctrl+Shift+E"],
      ["Close tab", undefined],
    ]);
    vi.unstubAllGlobals();
  });
});
