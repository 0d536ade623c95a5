import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getState, initial_state, setState } from "./app_state";
import { dismiss_toast, show_toast, split_toast_text } from "./toasts";

beforeEach(() => {
  setState(initial_state(), true);
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

const titles = () => getState().ui.toasts.map((t) => t.title);

describe("toasts", () => {
  it.each([
    ["Saved", { title: "Saved" }],
    ["Couldn't paste — denied", { title: "Couldn't paste", description: "denied" }],
    ["A — b — c", { title: "A", description: "b — c" }],
    ["A-b — ", { title: "A-b", description: "" }],
    ["a—b", { title: "a—b" }],
  ])("splits %j", (text, parts) => {
    expect(split_toast_text(text)).toEqual(parts);
  });

  it("keeps at most four, dropping the oldest, with kinds and increasing ids", () => {
    for (const n of [1, 2, 3, 4, 5]) show_toast(`t${n}`, n === 5 ? "error" : undefined);
    expect(titles()).toEqual(["t2", "t3", "t4", "t5"]);
    const toasts = getState().ui.toasts;
    expect(toasts.map((t) => t.kind)).toEqual(["info", "info", "info", "error"]);
    expect(toasts[3].id).toBe(toasts[0].id + 3);
  });

  it("removes each toast 4 s after it was shown, errors after 6 s", () => {
    show_toast("info");
    vi.advanceTimersByTime(1000);
    show_toast("bad — thing", "error");
    show_toast("ok", "success");
    vi.advanceTimersByTime(2999);
    expect(titles()).toEqual(["info", "bad", "ok"]);
    vi.advanceTimersByTime(1);
    expect(titles()).toEqual(["bad", "ok"]);
    vi.advanceTimersByTime(1000);
    expect(titles()).toEqual(["bad"]);
    vi.advanceTimersByTime(2000);
    expect(titles()).toEqual([]);
  });

  it("dismisses by id, and a dismissed toast's timer changes nothing", () => {
    const id = show_toast("x");
    dismiss_toast(id);
    const ui = getState().ui;
    vi.advanceTimersByTime(5000);
    expect(getState().ui).toBe(ui);
  });
});
