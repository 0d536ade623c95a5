// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { setState } from "../state/app_state";
import { answer, emit, reset_fake } from "../test/fake_ipc";
import { leaf, load_layout } from "../test/layout_fixture";
import { CodeView } from "./CodeView";
import { EditorView } from "./editor";
import { forget_code_view } from "./kept";

// jsdom lays out no text: the editor's measuring finds no boxes rather than failing.
Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();

const ROOT = "/work/repo";
let disk = "one\n";
let status: { path: string; status: string }[] = [];

beforeEach(() => {
  reset_fake();
  load_layout([{ id: "web", path: ROOT, tabs: [{ id: "t1", root: leaf("a") }] }]);
  setState((s) => ({ settings: { ...s.settings, codeFollow: false } }));
  disk = "one\n";
  status = [];
  answer("code_list_dir", [{ name: "a.txt", path: "a.txt", dir: false }]);
  answer("code_watch", null);
  answer("code_unwatch", null);
  answer("git_changes", () => status.map((s) => ({ ...s, added: null, removed: null })));
  answer("code_read", () => ({ text: disk, size: disk.length, mtime: 5, binary: false, lossy: false }));
  answer("code_write", (a) => {
    disk = String(a.text);
    status = [{ path: "a.txt", status: " M" }];
    return 6;
  });
});
afterEach(() => {
  cleanup();
  forget_code_view("web");
});

const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
});

it("marks a file the user saved as git sees it, though its save is the view's own", async () => {
  const { container } = render(<CodeView spaceId="web" root={ROOT} />);
  await settle();
  const row = () => container.querySelector<HTMLElement>('.cv-row[data-path="a.txt"]')!;
  expect(row().textContent).toBe("a.txt");
  fireEvent.click(row());
  await settle();
  const editor = container.querySelector(".cm-content")!;
  act(() => {
    EditorView.findFromDOM(editor as HTMLElement)!.dispatch({ changes: { from: 0, insert: "zero\n" } });
  });
  fireEvent.keyDown(container.querySelector(".cv-tabs")!, { key: "s", ctrlKey: true });
  await settle();
  expect(disk).toBe("zero\none\n");
  // The watcher reports the save; the view knows it as its own.
  act(() => emit("code-changed", { root: ROOT, changes: [{ path: "a.txt", kind: "write" }] }));
  await waitFor(() => expect(row().textContent).toBe("a.txtM"), { timeout: 10000 });
  expect(row().className).toContain("amber");
  expect(container.querySelectorAll(".cv-edited")).toHaveLength(0);
});
