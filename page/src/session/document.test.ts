import { describe, expect, it } from "vitest";
import type { LayoutNode, Pane, Space, Tab } from "../state/layout_types";
import { restore_document, session_signature, session_snapshot, type LayoutState } from "./document";

const NOW = 1_800_000_000_000;

const pane = (id: string, tabId: string, spaceId: string, extra: Partial<Pane> = {}): Pane => ({
  id,
  tabId,
  spaceId,
  profileId: "bash",
  launchedAgent: false,
  cwd: "/home/u/app",
  title: "some task",
  titleSpinning: true,
  state: "working",
  stateSince: 5,
  createdAt: 5,
  ...extra,
});

const leaf = (paneId: string): LayoutNode => ({ type: "leaf", paneId });

function fixture(): LayoutState {
  const spaces: Space[] = [
    { id: "s1", name: "app", path: "/home/u/app", color: 0, activeTabId: "t2" },
    { id: "s2", name: "Home", path: "/home/u", color: 1, activeTabId: "t3", pinned: true, collapsed: true },
  ];
  const tabs: Tab[] = [
    { id: "t1", spaceId: "s1", root: leaf("p1"), activePaneId: "p1", name: "build" },
    {
      id: "t2",
      spaceId: "s1",
      root: { type: "split", id: "x", dir: "row", ratio: 0.3, a: leaf("p2"), b: leaf("p3") },
      activePaneId: "p3",
      zoomed: true,
    },
    { id: "t3", spaceId: "s2", root: leaf("p4"), activePaneId: "p4" },
  ];
  const panes: Record<string, Pane> = {
    p1: pane("p1", "t1", "s1", { ptyId: 7, exited: 0 }),
    // An agent started by hand in a shell: detected, not launched.
    p2: pane("p2", "t2", "s1", { agentId: "claude", state: "idle" }),
    p3: pane("p3", "t2", "s1", {
      agentId: "claude",
      launchedAgent: true,
      used: true,
      provider: "openrouter",
      model: "some/model",
      sessionId: "c1d2-0001",
      progress: { state: 1, value: 40 },
    }),
    p4: pane("p4", "t3", "s2", { agentId: "codex", launchedAgent: true, used: false }),
  };
  return { activeSpaceId: "s1", spaces, tabs, panes };
}

// A stored document as a later start reads it.
const stored = (state: LayoutState = fixture()) => JSON.parse(JSON.stringify(session_snapshot(state)));

describe("session_snapshot", () => {
  it("keeps the layout and only the pane fields a restart needs", () => {
    const doc = stored();
    expect(doc.version).toBe(1);
    expect(doc.tabs[1]).toEqual({
      id: "t2",
      spaceId: "s1",
      root: fixture().tabs[1].root,
      activePaneId: "p3",
    });
    expect(doc.tabs[0].name).toBe("build");
    expect(doc.panes.map((p: { id: string }) => p.id)).toEqual(["p1", "p2", "p3", "p4"]);
    expect(doc.panes[1]).toEqual({ id: "p2", tabId: "t2", spaceId: "s1", profileId: "bash", launchedAgent: false, cwd: "/home/u/app" });
    expect(doc.panes[2]).toEqual({
      id: "p3",
      tabId: "t2",
      spaceId: "s1",
      profileId: "bash",
      agentId: "claude",
      launchedAgent: true,
      cwd: "/home/u/app",
      provider: "openrouter",
      model: "some/model",
      sessionId: "c1d2-0001",
      used: true,
    });
    expect(doc.spaces[1]).toEqual(fixture().spaces[1]);
  });

  it("saves a conversation two panes claim with neither", () => {
    const state = fixture();
    state.panes.p4 = { ...state.panes.p4, sessionId: "c1d2-0001", used: true };
    const doc = stored(state);
    expect(doc.panes.map((p: { sessionId?: string }) => p.sessionId ?? null)).toEqual([null, null, null, null]);
  });
});

describe("session_signature", () => {
  it("is equal for identical snapshots and ignores focus, active panes and pane status", () => {
    const a = fixture();
    const b = fixture();
    b.tabs = b.tabs.map((t) => (t.id === "t2" ? { ...t, activePaneId: "p2" } : t));
    b.panes = { ...b.panes, p3: { ...b.panes.p3, state: "needs_you", title: "other" } };
    expect(session_signature(b)).toBe(session_signature(a));
  });
  it.each<[string, (s: LayoutState) => void]>([
    ["the active space", (s) => (s.activeSpaceId = "s2")],
    ["a space's name", (s) => (s.spaces = s.spaces.map((x) => ({ ...x, name: x.name + "!" })))],
    ["pinning", (s) => (s.spaces = s.spaces.map((x) => ({ ...x, pinned: !x.pinned })))],
    ["folding", (s) => (s.spaces = s.spaces.map((x) => ({ ...x, collapsed: !x.collapsed })))],
    ["a space's active tab", (s) => (s.spaces = s.spaces.map((x) => (x.id === "s1" ? { ...x, activeTabId: "t1" } : x)))],
    ["a divider", (s) => (s.tabs = s.tabs.map((t) => (t.root.type === "split" ? { ...t, root: { ...t.root, ratio: 0.34 } } : t)))],
    ["a tab name", (s) => (s.tabs = s.tabs.map((t) => ({ ...t, name: "x" })))],
    ["a pane's folder", (s) => (s.panes = { ...s.panes, p1: { ...s.panes.p1, cwd: "/tmp" } })],
    ["a detected agent", (s) => (s.panes = { ...s.panes, p1: { ...s.panes.p1, agentId: "aider" } })],
    ["an agent's first task", (s) => (s.panes = { ...s.panes, p4: { ...s.panes.p4, used: true } })],
    ["an agent's conversation", (s) => (s.panes = { ...s.panes, p4: { ...s.panes.p4, sessionId: "019a-77" } })],
  ])("changes with %s", (_name, change) => {
    const s = fixture();
    change(s);
    expect(session_signature(s)).not.toBe(session_signature(fixture()));
  });
});

describe("restore_document", () => {
  it("brings a saved layout back: unzoomed, unstarted, pinned first, resuming only agents that worked", () => {
    const { layout, setAside } = restore_document(stored(), true, NOW);
    expect(setAside).toBeUndefined();
    expect(layout).not.toBeNull();
    const l = layout!;
    expect(l.spaces.map((s) => s.id)).toEqual(["s2", "s1"]);
    expect(l.activeSpaceId).toBe("s1");
    expect(l.focusedPaneId).toBe("p3");
    expect(l.tabs.every((t) => t.zoomed === undefined)).toBe(true);
    expect(l.tabs.map((t) => t.root)).toEqual(fixture().tabs.map((t) => t.root));
    const p = l.panes;
    expect(Object.keys(p)).toEqual(["p1", "p2", "p3", "p4"]);
    expect(p.p1).toEqual({
      id: "p1",
      tabId: "t1",
      spaceId: "s1",
      profileId: "bash",
      launchedAgent: false,
      cwd: "/home/u/app",
      title: "",
      titleSpinning: false,
      state: "none",
      stateSince: NOW,
      createdAt: NOW,
      resume: false,
    });
    // The agent found in a shell comes back as a plain shell.
    expect(p.p2.agentId).toBeUndefined();
    expect(p.p2.state).toBe("none");
    expect(p.p3).toMatchObject({
      agentId: "claude",
      state: "idle",
      resume: true,
      sessionId: "c1d2-0001",
      provider: "openrouter",
      model: "some/model",
    });
    // No conversation of its own known (an agent that cannot resume one): a fresh start.
    const unknown = fixture();
    unknown.panes.p3 = { ...unknown.panes.p3, sessionId: undefined };
    expect(restore_document(stored(unknown), true, NOW).layout!.panes.p3.resume).toBe(false);
    // Never worked: no resume, whatever the setting.
    expect(p.p4).toMatchObject({ state: "idle", resume: false });
    expect(restore_document(stored(), false, NOW).layout!.panes.p3.resume).toBe(false);
  });

  it("gives identical snapshots after a round trip", () => {
    const first = restore_document(stored(), true, NOW).layout!;
    const again = restore_document(JSON.parse(JSON.stringify(session_snapshot(first))), true, NOW).layout!;
    expect(session_signature(again)).toBe(session_signature(first));
  });

  it.each<[string, unknown]>([
    ["version 2", { ...stored(), version: 2 }],
    ["an empty space list", { ...stored(), spaces: [] }],
    ["no space list", { version: 1, tabs: [], panes: [] }],
    ["no tab list", { ...stored(), tabs: undefined }],
    ["no pane list", { ...stored(), panes: "p1" }],
    ["spaces that are not records", { ...stored(), spaces: [1, "two", null] }],
    ["a list instead of a document", [stored()]],
    ["a text", "session"],
    ["another program's document", { version: 1, spaces: { a: 1 }, windows: [] }],
  ])("refuses %s and keeps the document aside", (_name, doc) => {
    const { layout, setAside } = restore_document(doc, true, NOW);
    expect(layout).toBeNull();
    expect(setAside).toEqual({ at: NOW, document: doc });
  });

  it("answers nothing for a missing document, with nothing to keep", () => {
    expect(restore_document(null, true, NOW)).toEqual({ layout: null });
  });

  it("drops tabs naming missing panes, broken trees and stray panes, keeping the rest", () => {
    const doc = stored();
    doc.panes = doc.panes.filter((p: { id: string }) => p.id !== "p2");
    doc.panes.push({ id: "ghost", tabId: "t9", spaceId: "s1", profileId: "bash", launchedAgent: false, cwd: "/" });
    doc.tabs.push({ id: "t4", spaceId: "s2", root: { type: "split", id: "y", dir: "diagonal", ratio: 0.5, a: leaf("p1"), b: leaf("p4") }, activePaneId: "p1" });
    doc.tabs.push({ id: "t5", spaceId: "nowhere", root: leaf("ghost"), activePaneId: "ghost" });
    const { layout, setAside } = restore_document(doc, true, NOW);
    const l = layout!;
    expect(l.tabs.map((t) => t.id)).toEqual(["t1", "t3"]);
    expect(Object.keys(l.panes)).toEqual(["p1", "p4"]);
    // s1 lost its active tab t2 and shows its first remaining one.
    expect(l.spaces.find((s) => s.id === "s1")!.activeTabId).toBe("t1");
    expect(l.focusedPaneId).toBe("p1");
    expect(setAside).toEqual({ at: NOW, document: doc });
  });

  it("shows the no-tab page for a space whose tabs were all dropped", () => {
    const doc = stored();
    doc.tabs = doc.tabs.filter((t: { spaceId: string }) => t.spaceId !== "s1");
    doc.tabs.push({ id: "t6", spaceId: "s1", root: leaf("missing"), activePaneId: "missing" });
    const l = restore_document(doc, true, NOW).layout!;
    const s1 = l.spaces.find((s) => s.id === "s1")!;
    expect(s1.activeTabId).toBeUndefined();
    expect(l.activeSpaceId).toBe("s1");
    expect(l.focusedPaneId).toBeNull();
  });

  it("never places a pane twice and repairs a pane's owner from its tree", () => {
    const doc = stored();
    doc.tabs.push({ id: "t7", spaceId: "s2", root: leaf("p1"), activePaneId: "p1" });
    doc.panes[0].tabId = "t3";
    doc.tabs[0].activePaneId = "elsewhere";
    const l = restore_document(doc, true, NOW).layout!;
    expect(l.tabs.map((t) => t.id)).toEqual(["t1", "t2", "t3"]);
    expect(l.panes.p1.tabId).toBe("t1");
    expect(l.tabs[0].activePaneId).toBe("p1");
  });

  it("clamps a stored ratio and falls back to the first space for an unknown active one", () => {
    const doc = stored();
    doc.tabs[1].root.ratio = 7;
    doc.activeSpaceId = "gone";
    const l = restore_document(doc, true, NOW).layout!;
    expect((l.tabs[1].root as { ratio: number }).ratio).toBe(0.9);
    expect(l.activeSpaceId).toBe("s2");
    expect(l.focusedPaneId).toBe("p4");
  });

  it("carries a document kept aside earlier into the next saves", () => {
    const doc = { ...stored(), setAside: { at: 1, document: { version: 2 } } };
    const { setAside } = restore_document(doc, true, NOW);
    expect(setAside).toEqual({ at: 1, document: { version: 2 } });
    const refused = restore_document({ version: 2 }, true, NOW);
    const next = session_snapshot(fixture(), refused.setAside);
    expect(next.setAside).toEqual({ at: NOW, document: { version: 2 } });
  });
});
