// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { getState, initial_state, setState } from "../state/app_state";
import { show_toast } from "../state/toasts";
import { ToastStack } from "./ToastStack";

afterEach(() => {
  cleanup();
  setState(initial_state(), true);
});

it("shows toasts in a polite live region, and Dismiss removes one", () => {
  render(<ToastStack />);
  act(() => {
    show_toast("Couldn't paste — access denied", "error");
    show_toast("Saved");
  });
  const region = screen.getByRole("status");
  expect(region.getAttribute("aria-live")).toBe("polite");
  expect(screen.getByText("Couldn't paste")).toBeTruthy();
  expect(screen.getByText("access denied")).toBeTruthy();
  const dismiss = screen.getAllByRole("button", { name: "Dismiss" });
  expect(dismiss).toHaveLength(2);
  act(() => fireEvent.click(dismiss[0]));
  expect(getState().ui.toasts.map((t) => t.title)).toEqual(["Saved"]);
  expect(screen.queryByText("Couldn't paste")).toBeNull();
});
