// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { reset_fake, sent } from "../test/fake_ipc";
import { initial_state, setState } from "../state/app_state";
import type { Toast } from "../state/types";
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
