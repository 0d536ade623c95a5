// @vitest-environment jsdom
import { cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { answer, reset_fake } from "../test/fake_ipc";
import { GoToFile } from "./GoToFile";

// Enough files that ranking one query takes several slices.
const FILES = Array.from({ length: 60000 }, (_, i) => `pkg${i % 40}/mod${i % 50}/file${i}.ts`);

beforeEach(() => {
  reset_fake();
  answer("code_list_files", FILES);
});
afterEach(cleanup);

const list = (c: HTMLElement) => c.querySelector<HTMLElement>(".cv-quick-list")!;

// The results name the query they are for; a key typed before the last
// query is ranked keeps the last results in sight meanwhile, and Enter
// pressed then opens the typed query's best file once it is ranked.
it("shows each typed query's results and opens the best one for an Enter pressed before they are ranked", async () => {
  const opened: string[] = [];
  const { container } = render(<GoToFile root="/r" onOpen={(p) => opened.push(p)} onClose={() => undefined} />);
  await waitFor(() => expect(list(container).dataset.query).toBe(""));
  expect(container.querySelectorAll(".cv-quick-row")).toHaveLength(60);
  const input = container.querySelector("input")!;
  fireEvent.change(input, { target: { value: "file5999" } });
  expect(list(container).dataset.query).toBe("");
  fireEvent.keyDown(input, { key: "Enter" });
  expect(opened).toEqual([]);
  await waitFor(() => expect(opened).toEqual(["pkg39/mod49/file5999.ts"]));
  expect(list(container).dataset.query).toBe("file5999");
});
