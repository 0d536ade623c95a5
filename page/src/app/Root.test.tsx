// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { reset_fake, sent } from "../test/fake_ipc";
import { initial_state, setState } from "../state/app_state";
import type { Toast } from "../state/types";
import { plug_slots, slots } from "../registry/slots";
import { Root } from "./Root";

beforeEach(() => {
  reset_fake();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  setState(initial_state(), true);
  vi.restoreAllMocks();
});

// The toasts sit above every view: one they cannot draw must not empty the
// window.
it("keeps the window when the toasts cannot be drawn", () => {
  const { container } = render(<Root />);
  const odd = { id: 1, kind: "warning", title: "Half named" } as unknown as Toast;
  act(() => setState((s) => ({ ui: { ...s.ui, toasts: [odd] } })));
  expect(container.querySelector(".app")).not.toBeNull();
  expect(screen.getByRole("alert").textContent).toContain("Notifications stopped working");
  expect(sent.some((s) => s.cmd === "log_page_error" && String(s.args.text).startsWith("Notifications: "))).toBe(true);
});

// The window's focus and the end of start-up change only the root's own
// box: the title bar, sidebar and status bar are not drawn again for them.
it("leaves the frame's parts alone when the window's focus or start-up changes", () => {
  const renders = { TitleBar: 0, Sidebar: 0, StatusBar: 0 };
  const counted = (name: keyof typeof renders) => () => {
    renders[name]++;
    return <div data-part={name} />;
  };
  const saved = { ...slots };
  plug_slots({ TitleBar: counted("TitleBar"), Sidebar: counted("Sidebar"), StatusBar: counted("StatusBar") });
  try {
    const { container } = render(<Root />);
    act(() => setState({ windowFocused: false }));
    act(() => setState({ ready: true }));
    act(() => setState({ windowFocused: true }));
    expect(container.querySelector(".app")!.className).toBe("app");
    expect(container.querySelectorAll("[data-part]").length).toBe(3);
    expect(renders).toEqual({ TitleBar: 1, Sidebar: 1, StatusBar: 1 });
    // Hidden and shown again, the sidebar is built anew.
    act(() => setState((s) => ({ ui: { ...s.ui, sidebar: false } })));
    expect(container.querySelector('[data-part="Sidebar"]')).toBeNull();
    act(() => setState((s) => ({ ui: { ...s.ui, sidebar: true } })));
    expect(renders.Sidebar).toBe(2);
  } finally {
    for (const k of Object.keys(slots) as (keyof typeof slots)[]) delete slots[k];
    Object.assign(slots, saved);
  }
});

// A start that takes a moment says so in the main area until the spaces are
// restored; the first frame draws no word.
it("says the work area is loading until start-up is done", () => {
  vi.useFakeTimers();
  const saved = { ...slots };
  plug_slots({ WorkArea: () => <div data-part="WorkArea" /> });
  try {
    const { container } = render(<Root />);
    expect(container.querySelector(".work-column")!.textContent).toBe("");
    act(() => void vi.advanceTimersByTime(400));
    expect(container.querySelector(".work-column")!.textContent).toBe("Loading…");
    act(() => setState({ ready: true }));
    expect(container.querySelector(".work-column")!.textContent).toBe("");
    expect(container.querySelector('[data-part="WorkArea"]')).not.toBeNull();
  } finally {
    vi.useRealTimers();
    for (const k of Object.keys(slots) as (keyof typeof slots)[]) delete slots[k];
    Object.assign(slots, saved);
  }
});
