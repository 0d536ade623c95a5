// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { answer, reset_fake } from "../test/fake_ipc";
import { leaf, load_layout } from "../test/layout_fixture";
import { ChangesPanel } from "./ChangesPanel";

// Each diff answers when the test says so.
const pending = new Map<string, (text: string) => void>();

beforeEach(() => {
  reset_fake();
  pending.clear();
  load_layout([{ id: "web", tabs: [{ id: "t1", root: leaf("a") }] }]);
  answer("git_changes", [
    { path: "big.txt", status: "M", added: 900000, removed: 900000 },
    { path: "small.txt", status: "M", added: 1, removed: 1 },
  ]);
  answer("secret_scan", []);
  answer("git_diff", (args: Record<string, unknown>) => new Promise((done) => pending.set(String(args.file), done)));
});
afterEach(cleanup);

const row = (c: HTMLElement, path: string) => c.querySelector<HTMLElement>(`.change-row[data-path="${path}"]`)!;
const shown = (c: HTMLElement) => [...c.querySelectorAll(".diff-line")].map((l) => l.textContent).join("\n");

// A slow diff's answer that comes after another row was chosen is not shown
// under that row's name.
it("shows the diff of the row chosen last, whatever order the answers come in", async () => {
  const { container } = render(<ChangesPanel />);
  await vi.waitFor(() => expect(row(container, "big.txt")).not.toBeNull());
  fireEvent.click(row(container, "big.txt"));
  await vi.waitFor(() => expect(pending.has("big.txt")).toBe(true));
  fireEvent.click(row(container, "small.txt"));
  await vi.waitFor(() => expect(pending.has("small.txt")).toBe(true));
  await act(async () => pending.get("small.txt")!("@@ -1 +1 @@\n-a\n+b"));
  expect(shown(container)).toBe("@@ -1 +1 @@\n-a\n+b");
  await act(async () => pending.get("big.txt")!("(file too large to preview)"));
  expect(container.querySelector(".diff-path")!.textContent).toBe("small.txt");
  expect(shown(container)).toBe("@@ -1 +1 @@\n-a\n+b");
  // Nor after the diff was closed.
  fireEvent.click(row(container, "small.txt"));
  pending.clear();
  fireEvent.click(row(container, "big.txt"));
  await vi.waitFor(() => expect(pending.has("big.txt")).toBe(true));
  fireEvent.click(row(container, "big.txt"));
  await act(async () => pending.get("big.txt")!("(file too large to preview)"));
  fireEvent.click(row(container, "small.txt"));
  expect(shown(container)).toBe(" ");
});
