// @vitest-environment jsdom
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { answer, reset_fake } from "../test/fake_ipc";
import { load_layout, leaf } from "../test/layout_fixture";
import { CodeView } from "./CodeView";
import { ChangesPanel } from "../changes/ChangesPanel";
import { ErrorBoundary } from "../ui/ErrorBoundary";
afterEach(cleanup);
it("probe", async () => {
  reset_fake();
  load_layout([{ id: "web", tabs: [{ id: "t1", root: leaf("a") }] }]);
  const names = ["__proto__", "constructor", "hasOwnProperty", "toString", "valueOf"];
  answer("git_info", { isRepo: true, root: "/r", branch: "main", changed: 3 });
  answer("code_list_dir", () => names.map((n, i) => ({ name: n, path: n, dir: i % 2 === 1 })));
  answer("git_changes", () => names.map((n, i) => ({ path: i % 2 ? n + "/" : n, status: "??", added: null, removed: null })));
  answer("code_watch", null);
  answer("secret_scan", []);
  answer("log_page_error", null);
  const { container } = render(<><ErrorBoundary name="A"><CodeView spaceId="web" root="/r" /></ErrorBoundary><ErrorBoundary name="B"><ChangesPanel /></ErrorBoundary></>);
  await act(async () => { await new Promise((r) => setTimeout(r, 100)); });
  console.log(container.innerHTML.replace(/<svg.*?<\/svg>/g, "").slice(0, 3000));
});
