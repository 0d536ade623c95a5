// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { setState } from "../state/app_state";
import { answer, reset_fake, sent } from "../test/fake_ipc";
import { leaf, load_layout } from "../test/layout_fixture";
import { ChangesPanel } from "./ChangesPanel";
import { plug_quiet } from "../test/stand_ins";

plug_quiet("focus_terminal");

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

const row = (c: HTMLElement, path: string) => [...c.querySelectorAll<HTMLElement>(".change-row")].find((r) => r.dataset.path === path)!;
const shown = (c: HTMLElement) => [...c.querySelectorAll(".diff-line")].map((l) => l.textContent).join("\n");

// A slow diff's answer that comes after another row was chosen is not shown
// under that row's name.
const loading = (c: HTMLElement) => c.querySelector(".diff-view [role=status]")?.textContent ?? null;

it("shows the diff of the row chosen last, whatever order the answers come in", async () => {
  const { container } = render(<ChangesPanel />);
  await vi.waitFor(() => expect(row(container, "big.txt")).toBeDefined());
  fireEvent.click(row(container, "big.txt"));
  await vi.waitFor(() => expect(pending.has("big.txt")).toBe(true));
  expect(loading(container)).toBe("Loading diff…");
  fireEvent.click(row(container, "small.txt"));
  await vi.waitFor(() => expect(pending.has("small.txt")).toBe(true));
  expect(loading(container)).toBe("Loading diff…");
  await act(async () => pending.get("small.txt")!("@@ -1 +1 @@\n-a\n+b"));
  expect(loading(container)).toBeNull();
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
  expect(shown(container)).toBe("");
  expect(loading(container)).toBe("Loading diff…");
});

// The list polled again with other counts asks for the shown file's diff
// again; the box keeps its text meanwhile rather than flash a loading line.
it("keeps the shown diff while the same file's diff is asked again", async () => {
  const { container } = render(<ChangesPanel />);
  await vi.waitFor(() => expect(row(container, "small.txt")).toBeDefined());
  fireEvent.click(row(container, "small.txt"));
  await vi.waitFor(() => expect(pending.has("small.txt")).toBe(true));
  await act(async () => pending.get("small.txt")!("@@ -1 +1 @@\n-a\n+b"));
  pending.clear();
  answer("git_changes", [{ path: "small.txt", status: "M", added: 2, removed: 1 }]);
  fireEvent.click(container.querySelector("[aria-label=Refresh]")!);
  await vi.waitFor(() => expect(pending.has("small.txt")).toBe(true));
  expect(loading(container)).toBeNull();
  expect(shown(container)).toBe("@@ -1 +1 @@\n-a\n+b");
  await act(async () => pending.get("small.txt")!("@@ -1 +1,2 @@\n-a\n+b\n+c"));
  expect(shown(container)).toBe("@@ -1 +1,2 @@\n-a\n+b\n+c");
});

// A name git quotes in its diff (a newline in it) is quoted the same way
// in the box's head.
it("names the file in the head as the diff below names it", async () => {
  answer("git_changes", [{ path: "new\nline.txt", status: "M", added: 1, removed: 0 }]);
  const { container } = render(<ChangesPanel />);
  await vi.waitFor(() => expect(row(container, "new\nline.txt")).toBeDefined());
  fireEvent.click(row(container, "new\nline.txt"));
  await vi.waitFor(() => expect(pending.has("new\nline.txt")).toBe(true));
  await act(async () => pending.get("new\nline.txt")!('diff --git "a/new\\nline.txt" "b/new\\nline.txt"\n+++ "b/new\\nline.txt"\n+x'));
  expect(container.querySelector(".diff-path")!.textContent).toBe('"new\\nline.txt"');
  expect(shown(container)).toContain('+++ "b/new\\nline.txt"');
});

// The Checkpoints view follows the working tree as the list does: each new
// answer of the list's poll makes its comparisons again.
it("compares the checkpoints again when the working tree moves", async () => {
  vi.useFakeTimers();
  try {
    setState({ windowFocused: true });
    let files = 0;
    answer("checkpoint_list", [{ id: "refs/corvane/checkpoints/1", sha: "a".repeat(40), label: "Before", at: Date.now() }]);
    answer("checkpoint_stat", () => ({ files, added: files, removed: 0 }));
    const { container } = render(<ChangesPanel />);
    fireEvent.click(screen.getByRole("radio", { name: "Checkpoints" }));
    const meta = () => container.querySelector(".cp-meta")?.textContent ?? "";
    await vi.waitFor(() => expect(meta()).toContain("matches now"));
    files = 1;
    answer("git_changes", [{ path: "small.txt", status: "M", added: 2, removed: 1 }]);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    await vi.waitFor(() => expect(meta()).toContain("1 file differ +1 −0"));
    // An idle tree asks for nothing more.
    const asked = sent.filter((m) => m.cmd === "checkpoint_stat").length;
    await act(() => vi.advanceTimersByTimeAsync(9000));
    expect(sent.filter((m) => m.cmd === "checkpoint_stat").length).toBe(asked);
  } finally {
    vi.useRealTimers();
  }
});
