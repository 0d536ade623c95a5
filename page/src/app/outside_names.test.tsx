// @vitest-environment jsdom
// Names from outside (files, folders, branches, agent ids, checkpoint ids)
// that are also the names of an object's own machinery: every view shows
// them as the text they are.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { ChangesPanel } from "../changes/ChangesPanel";
import { CheckpointsView } from "../changes/CheckpointsView";
import { agent_color } from "../agents/decide";
import { CodeView } from "../code/CodeView";
import { forget_code_view } from "../code/kept";
import { language_name } from "../code/logic";
import { migrate_settings } from "../settings/migrate";
import { AgentsPage } from "../settings_dialog/AgentsPage";
import { Sidebar } from "../sidebar/Sidebar";
import { getState, setState } from "../state/app_state";
import { answer, emit, reset_fake, sent } from "../test/fake_ipc";
import { agent_profile, leaf, load_layout } from "../test/layout_fixture";
import { ErrorBoundary } from "../ui/ErrorBoundary";
import { plug_quiet } from "../test/stand_ins";

plug_quiet("focus_terminal");

const NAMES = ["__proto__", "constructor", "toString", "hasOwnProperty", "valueOf"];
const ROOT = "/work/repo";

beforeEach(() => {
  reset_fake();
  vi.spyOn(console, "error").mockImplementation(() => {});
  load_layout([{ id: "web", path: ROOT, tabs: [{ id: "t1", root: leaf("a") }] }]);
  setState((s) => ({ settings: { ...s.settings, codeFollow: false } }));
  answer("log_page_error", null);
  answer("git_info", { isRepo: true, root: ROOT, branch: "main", changed: NAMES.length });
  answer("secret_scan", []);
});
afterEach(() => {
  cleanup();
  forget_code_view("web");
  vi.restoreAllMocks();
});

// Let the fake host's answers, the frames work waits for and the renders
// they cause settle.
const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) {
    await new Promise((r) => requestAnimationFrame(r));
    await new Promise((r) => setTimeout(r, 0));
  }
});

describe("the code view", () => {
  // Top level: a file and a folder of each name; inside each folder, a file
  // of each name again.
  const listing = (rel: string) =>
    NAMES.flatMap((n) => {
      const path = rel ? `${rel}/${n}` : n;
      return rel ? [{ name: n, path, dir: false }] : [{ name: n, path: `${n}.d`, dir: true }, { name: n, path, dir: false }];
    }).map((e) => (e.dir ? { ...e, name: `${e.name}.d` } : e));

  beforeEach(() => {
    answer("code_list_dir", (a) => listing(String(a.rel)));
    answer("code_watch", null);
    answer("code_unwatch", null);
    answer("git_changes", () => NAMES.flatMap((n) => [{ path: n, status: "??", added: null, removed: null }, { path: `${n}.d/${n}`, status: " M", added: 1, removed: 0 }]));
    answer("code_read", (a) => ({ text: `text of ${String(a.rel)}\n`, size: 10, mtime: 5, binary: false, lossy: false }));
    answer("code_write", () => 6);
  });

  const view = () => render(
    <ErrorBoundary name="Code view">
      <CodeView spaceId="web" root={ROOT} />
    </ErrorBoundary>,
  );
  const row = (c: HTMLElement, path: string) => c.querySelector<HTMLElement>(`.cv-row[data-path="${path}"]`)!;

  it("lists, marks, opens and follows files and folders of every name", async () => {
    const { container } = view();
    await settle();
    expect(container.querySelector(".panel-error")).toBeNull();
    for (const n of NAMES) {
      expect(row(container, n).textContent).toBe(`${n}U`);
      expect(row(container, n).className).toContain("green");
      // A folder with a changed file below it is amber.
      expect(row(container, `${n}.d`).className).toContain("amber");
      fireEvent.click(row(container, `${n}.d`));
    }
    await settle();
    for (const n of NAMES) expect(row(container, `${n}.d/${n}`).textContent).toBe(`${n}M`);
    for (const n of NAMES) {
      fireEvent.click(row(container, n));
      await settle();
      expect(container.querySelector(".cv-tab.active")!.textContent).toBe(n);
      expect(container.querySelector(".cv-status")!.textContent).toContain("Plain text");
    }
    // Files of these names and extensions written by an agent, then one of
    // them saved by the user: the Edited list names each, the save is the view's own.
    act(() => emit("code-changed", { root: ROOT, changes: NAMES.map((n) => ({ path: `x.${n}`, kind: "create" })) }));
    await settle();
    expect([...container.querySelectorAll(".cv-edited .cv-name")].map((e) => e.textContent)).toEqual(NAMES.map((n) => `x.${n}`).reverse());
    fireEvent.keyDown(container.querySelector(".cv-tabs")!, { key: "s", ctrlKey: true });
    await settle();
    expect(sent.filter((s) => s.cmd === "code_write").map((s) => s.args.rel)).toEqual(["valueOf"]);
    expect(container.querySelector(".panel-error")).toBeNull();
    for (const n of NAMES) expect(language_name(`x.${n}`)).toBe(n.toUpperCase());
  });

  it("comes back on Reload panel once what broke it is gone, its tabs kept", async () => {
    const { container } = view();
    await settle();
    fireEvent.click(row(container, "constructor"));
    await settle();
    // A report the view does not expect breaks its drawing; it stays in what
    // the space keeps, so drawing again without reading afresh would fail again.
    act(() => emit("code-changed", { root: ROOT, changes: [{ path: 7, kind: "write" }] }));
    await settle();
    expect(screen.getByRole("alert").querySelector("h3")!.textContent).toBe("Code view stopped working");
    fireEvent.click(screen.getByText("Reload panel"));
    await settle();
    expect(container.querySelector(".panel-error")).toBeNull();
    expect(container.querySelector(".cv-tab.active")!.textContent).toBe("constructor");
    expect(row(container, "__proto__").textContent).toBe("__proto__U");
  });
});

describe("the Changes panel", () => {
  it("lists every name, and its diff header shows the name whole", async () => {
    // As many rows as the list draws before it knows its height.
    const listed = [
      ...NAMES.map((n) => ({ path: n, status: "??", added: null, removed: null })),
      { path: "constructor/", status: "??", added: null, removed: null },
      { path: "__proto__/hasOwnProperty", status: "M", added: 2, removed: 1 },
    ];
    answer("git_changes", () => listed);
    answer("git_diff", (a) => `diff --git a/${String(a.file)} b/${String(a.file)}\n+added\n`);
    setState((s) => ({ ui: { ...s.ui, changes: true } }));
    const { container } = render(<ChangesPanel />);
    await settle();
    const rows = [...container.querySelectorAll<HTMLElement>(".change-row")];
    expect(rows.map((r) => [r.querySelector(".cr-name")!.textContent, r.querySelector(".cr-folder")!.textContent, r.querySelector(".cr-right")!.textContent])).toEqual(
      [...NAMES.map((n) => [n, "", "Untracked"]), ["constructor", "", "Untracked"], ["hasOwnProperty", "__proto__", "+2 −1"]],
    );
    fireEvent.click(rows[6]);
    await settle();
    const path = container.querySelector(".diff-path")!;
    expect(path.textContent).toBe("__proto__/hasOwnProperty");
    // Cut from the left, yet kept in its own order.
    expect(path.querySelector("bdi")!.getAttribute("dir")).toBe("ltr");
    expect(container.querySelector(".diff-line.added")!.textContent).toBe("+added");
  });

  it.each(["--help", "-n", "a-/-b", "…/x"])("shows %j in the diff header whole and in its own order", async (name) => {
    answer("git_changes", [{ path: name, status: "??", added: null, removed: null }]);
    answer("git_diff", "");
    const { container } = render(<ChangesPanel />);
    await settle();
    fireEvent.click(container.querySelector(".change-row")!);
    await settle();
    const bdi = container.querySelector(".diff-path bdi")!;
    expect([bdi.textContent, bdi.getAttribute("dir")]).toEqual([name, "ltr"]);
  });
});

describe("checkpoints", () => {
  it("shows each checkpoint named like the machinery with its own figures", async () => {
    answer("checkpoint_list", NAMES.map((n, i) => ({ id: n, sha: `${i}`.repeat(40), label: n, at: Date.now() - 60000 })));
    answer("checkpoint_stat", (a) => ({ files: Number(String(a.sha)[0]) + 1, added: 3, removed: 1 }));
    const { container } = render(<CheckpointsView path={ROOT} changes={null} />);
    await settle();
    const shown = [...container.querySelectorAll(".cp-meta")].map((e) => e.textContent);
    expect(shown).toHaveLength(NAMES.length);
    NAMES.forEach((n, i) => {
      expect(container.textContent).toContain(n);
      expect(shown[i]).toMatch(new RegExp(`· ${i + 1} files? differ \\+3 −1$`));
    });
  });
});

describe("the sidebar", () => {
  it("names spaces, branches and agents of every name", () => {
    load_layout(
      NAMES.map((n, i) => ({ id: `s${i}`, tabs: [{ id: `t${i}`, root: leaf(`p${i}`) }] })),
      Object.fromEntries(NAMES.map((n, i) => [`p${i}`, { agentId: n, launchedAgent: true, state: "idle" as const, createdAt: 1 }])),
    );
    setState((s) => ({
      spaces: s.spaces.map((sp, i) => ({ ...sp, name: NAMES[i] })),
      git: Object.fromEntries(s.spaces.map((sp, i) => [sp.id, { isRepo: true, root: sp.path, branch: NAMES[i], changed: 0 }])),
    }));
    const { container } = render(<Sidebar />);
    expect([...container.querySelectorAll(".space-name")].map((e) => e.textContent)).toEqual(NAMES);
    expect([...container.querySelectorAll(".space-branch")].map((e) => e.textContent)).toEqual(NAMES);
    expect(container.textContent).toContain("hasOwnProperty");
    for (const n of NAMES) expect(agent_color(n)).toBe("#a1a1aa");
  });
});

describe("settings", () => {
  it("keeps custom agents of every id and lists them under their heading", () => {
    const custom = NAMES.map((n) => ({ id: n, name: `My ${n}`, command: `run-${n}` }));
    const stored = JSON.parse(JSON.stringify({ customAgents: custom }).replace(/^\{/, '{"__proto__":{"theme":"x"},"constructor":1,'));
    const { settings } = migrate_settings(stored);
    expect(settings.customAgents).toEqual(custom);
    expect(Object.getPrototypeOf(settings)).toBe(Object.prototype);
    expect(settings.theme).toBe(getState().settings.theme);
    setState((s) => ({
      settings: { ...s.settings, customAgents: custom },
      profiles: { ...s.profiles, agents: custom.map((a) => ({ ...agent_profile(a.id, a.name, true), command: a.command })) },
    }));
    const { container } = render(<AgentsPage />);
    const group = [...container.querySelectorAll(".settings-group")].find((g) => g.querySelector("h3")?.textContent === "Installed agents")!;
    expect([...group.querySelectorAll(".agent-name")].map((e) => e.textContent!.trim())).toEqual(custom.map((a) => a.name));
  });
});
