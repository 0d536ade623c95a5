// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { useEffect, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { getState } from "../state/app_state";
import { set_ui } from "../state/actions";
import { reset_fake } from "../test/fake_ipc";
import { lazy_view, preload_views } from "./lazy_view";

// A load the test settles by hand.
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let mounts = 0;

// Draws itself while the palette flag is set, and keeps a count the user
// raised, as a real dialog keeps what was typed into it.
function Counter() {
  const open = getState().ui.palette;
  const [n, setN] = useState(0);
  useEffect(() => {
    mounts++;
  }, []);
  return open ? (
    <button aria-label="count" onClick={() => setN(n + 1)}>
      {n}
    </button>
  ) : null;
}

const flush = () => act(async () => await Promise.resolve());

beforeEach(() => {
  reset_fake();
  mounts = 0;
  act(() => set_ui({ palette: false, toasts: [] }));
});
afterEach(cleanup);

describe("a view loaded on first use", () => {
  it("loads nothing until wanted, shows its placeholder while the code arrives, then stays mounted through close and reopen", async () => {
    const code = deferred<typeof Counter>();
    const load = vi.fn(() => code.promise);
    const View = lazy_view((s) => s.ui.palette, load, () => <div aria-label="loading" />);
    render(<View />);
    expect(load).not.toHaveBeenCalled();
    expect(document.body.textContent).toBe("");

    act(() => set_ui({ palette: true }));
    expect(load).toHaveBeenCalledTimes(1);
    expect(screen.getByLabelText("loading")).toBeTruthy();
    expect(screen.queryByLabelText("count")).toBeNull();

    await act(async () => code.resolve(Counter));
    expect(screen.queryByLabelText("loading")).toBeNull();
    act(() => screen.getByLabelText("count").click());
    expect(screen.getByLabelText("count").textContent).toBe("1");

    act(() => set_ui({ palette: false }));
    expect(screen.queryByLabelText("count")).toBeNull();
    act(() => set_ui({ palette: true }));
    expect(screen.getByLabelText("count").textContent).toBe("1");
    expect([mounts, load.mock.calls.length]).toEqual([1, 1]);
  });

  it("says so when its code fails to load, and tries again at the next open", async () => {
    const first = deferred<typeof Counter>();
    const load = vi.fn().mockReturnValueOnce(first.promise).mockResolvedValueOnce(Counter);
    const View = lazy_view((s) => s.ui.palette, load);
    render(<View />);
    act(() => set_ui({ palette: true }));
    await act(async () => first.reject(new Error("gone")));
    await flush();
    expect(getState().ui.toasts.map((t) => t.title)).toEqual(["Couldn't open this view"]);
    expect(screen.queryByLabelText("count")).toBeNull();

    act(() => set_ui({ palette: false }));
    act(() => set_ui({ palette: true }));
    await flush();
    expect(load).toHaveBeenCalledTimes(2);
    expect(screen.getByLabelText("count").textContent).toBe("0");
  });

  it("once preloaded, opens in the same render with no placeholder", async () => {
    const load = vi.fn(() => Promise.resolve(Counter));
    const View = lazy_view((s) => s.ui.palette, load, () => <div aria-label="loading" />);
    render(<View />);
    await act(() => preload_views());
    expect(load).toHaveBeenCalledTimes(1);
    act(() => set_ui({ palette: true }));
    expect(screen.queryByLabelText("loading")).toBeNull();
    expect(screen.getByLabelText("count").textContent).toBe("0");
  });
});
