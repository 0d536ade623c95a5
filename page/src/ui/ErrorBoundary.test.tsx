// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { reset_fake, sent } from "../test/fake_ipc";
import { error_report, thrown_text } from "../state/faults";
import { ErrorBoundary } from "./ErrorBoundary";

let failing = true;
function Flaky() {
  if (failing) throw new TypeError("Cannot read properties of undefined (reading 'branch')");
  return <p>rows</p>;
}

beforeEach(() => {
  reset_fake();
  failing = true;
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("a view behind an error boundary", () => {
  it("shows its own error beside the views that work, logs the stack, and comes back on Reload panel", () => {
    render(
      <div>
        <ErrorBoundary name="Changes">
          <Flaky />
        </ErrorBoundary>
        <ErrorBoundary name="Sidebar">
          <p>sidebar</p>
        </ErrorBoundary>
      </div>,
    );
    expect(screen.getByRole("alert").textContent).toContain("Changes stopped working");
    expect(screen.getByRole("alert").textContent).toContain("reading 'branch'");
    expect(screen.getByText("sidebar")).toBeTruthy();
    const logged = sent.filter((s) => s.cmd === "log_page_error").map((s) => String(s.args.text));
    expect(logged).toHaveLength(1);
    expect(logged[0]).toMatch(/^Changes: TypeError: Cannot read properties/);
    expect(logged[0]).toContain("at Flaky");
    expect(logged[0]).toContain("in views:");

    failing = false;
    act(() => fireEvent.click(screen.getByText("Reload panel")));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("rows")).toBeTruthy();
  });

  // Whatever a view throws, its boundary still draws its box, so the error
  // stays inside that view.
  it.each([
    ["a bare object", () => Object.create(null) as unknown, "[object Object]"],
    ["an error whose message is not text", () => Object.assign(new Error("x"), { message: { code: 7 } }), "[object Object]"],
    ["nothing", () => undefined, "unknown error"],
  ])("keeps to its own view when %s is thrown", (_, make, shown) => {
    function Odd(): never {
      throw make();
    }
    render(
      <div>
        <ErrorBoundary name="Inbox">
          <Odd />
        </ErrorBoundary>
        <p>terminals</p>
      </div>,
    );
    expect(screen.getByRole("alert").textContent).toContain("Inbox stopped working");
    expect(screen.getByRole("alert").textContent).toContain(shown);
    expect(screen.getByText("terminals")).toBeTruthy();
    expect(sent.filter((s) => s.cmd === "log_page_error").map((s) => String(s.args.text).split("\n")[0])).toHaveLength(1);
  });

  // A view the user closes takes its error box with it; opened again once
  // the cause is gone, it is built afresh. While the cause stays, it fails again.
  it.each([
    ["gone before it opens again", false, "rows"],
    ["still there when it opens again", true, null],
  ])("closed after failing, with the cause %s", (_, stillFailing, shown) => {
    let builds = 0;
    function Counted() {
      builds++;
      return <Flaky />;
    }
    const view = (open: boolean) => (
      <ErrorBoundary name="Code view" open={open}>
        <Counted />
      </ErrorBoundary>
    );
    const { rerender, container } = render(view(true));
    expect(screen.getByRole("alert").querySelector("h3")!.textContent).toBe("Code view stopped working");
    rerender(view(false));
    expect(container.textContent).toBe("");
    failing = stillFailing;
    const before = builds;
    rerender(view(true));
    expect(builds).toBeGreaterThan(before);
    expect(screen.queryByText("rows")?.textContent ?? null).toBe(shown);
    expect(!!screen.queryByRole("alert")).toBe(stillFailing);
  });

  it("names a thrown value even when it cannot be turned into text", () => {
    const hostile = { toString: () => { throw new Error("no"); } };
    expect(thrown_text(hostile)).toBe("[object Object]");
    expect(thrown_text(new TypeError("bad"))).toBe("bad");
  });

  it.each([
    ["an error", new RangeError("bad"), /^Where: RangeError: bad\n/],
    ["a thrown text", "plain", /^Where: plain$/],
  ])("reports %s with what it knows", (_, error, shape) => {
    expect(error_report("Where", error)).toMatch(shape);
  });
});
