// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { initial_state, setState } from "../state/app_state";
import { set_ui } from "../state/actions";
import { answer, reset_fake } from "../test/fake_ipc";
import { ModelPicker } from "./ModelPicker";

beforeEach(() => {
  reset_fake();
  setState(initial_state(), true);
});
afterEach(cleanup);

const footer = () => document.querySelector(".picker-foot")?.textContent;

describe("the model picker's footer", () => {
  it("says Loading… only while the list is on its way, never beside its load error", async () => {
    let fail: (why: string) => void = () => undefined;
    // A list that fails once the dialog is shown.
    const pending = new Promise((_, reject) => (fail = (why) => reject(why)));
    answer("openrouter_models", () => pending);
    render(<ModelPicker />);
    act(() => set_ui({ modelPicker: true }));
    expect(footer()).toContain("Loading…");
    await act(async () => {
      fail("OpenRouter answered 503");
      await pending.catch(() => undefined);
    });
    expect(await screen.findByText("OpenRouter answered 503")).toBeTruthy();
    expect(footer()).toBe("Prices from OpenRouter, in USD per million tokens");
  });
});
