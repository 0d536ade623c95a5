import { beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { answer, reset_fake, sent, sent_names } from "../test/fake_ipc";
import { getState, initial_state, setState } from "../state/app_state";
import type { Pane, PaneStatus, Space } from "../state/types";
import { kept_view } from "../code/kept";
import { schedule_clipboard_save } from "../stores/savers";
import { plug } from "../registry/plugins";
import { handle_close_request, quit_message } from "./close";

// The session's own save is the session module's; its timing is tested there.
plug({ save_session: () => Promise.resolve() });

function panes(...states: PaneStatus[]): Record<string, Pane> {
  return Object.fromEntries(
    states.map((state, i) => [
      `p${i}`,
      { id: `p${i}`, tabId: "t", spaceId: "s", profileId: "bash", agentId: "claude", launchedAgent: true, cwd: "/",
        title: "", titleSpinning: false, state, stateSince: 0, createdAt: 0, sessionId: `s${i}`, used: true },
    ]),
  );
}

beforeEach(() => {
  reset_fake();
  answer("save_json", null);
  answer("plugin:window|destroy", null);
  setState(initial_state(), true);
});

describe("close request", () => {
  it("closes without asking when agents only need input", async () => {
    setState({ panes: panes("needs_you", "done") });
    expect(await handle_close_request()).toBe(true);
    expect(getState().ui.prompt).toBeNull();
  });

  it("sends a pending clipboard save before the close proceeds", async () => {
    setState({ panes: panes("working"), settings: { ...getState().settings, confirmCloseWorking: false } });
    schedule_clipboard_save();
    expect(await handle_close_request()).toBe(true);
    expect(sent).toEqual([{ cmd: "save_json", args: { name: "clipboard", value: { version: 1, items: [] } } }]);
  });

  it("asks before quitting with working agents; confirming destroys the window", async () => {
    setState({ panes: panes("working", "working", "idle") });
    expect(await handle_close_request()).toBe(false);
    const prompt = getState().ui.prompt!;
    expect(prompt).toMatchObject({ title: "Quit Corvane?", message: quit_message(2), confirmOnly: true, danger: true, confirmLabel: "Quit" });
    expect(sent_names()).toEqual([]);
    prompt.onSubmit("");
    expect(sent_names()).toEqual(["plugin:window|destroy"]);
  });

  it("promises resume only to launched agents whose own conversation is known, and names those that start anew", async () => {
    const all = panes("working", "working", "working", "idle", "idle");
    // Gemini CLI cannot continue a given conversation: the host reports no id.
    all.p1 = { ...all.p1, agentId: "gemini", sessionId: undefined, title: "⠋ Fix the tests" };
    // An agent typed into a shell comes back as the shell.
    all.p2 = { ...all.p2, launchedAgent: false, sessionId: undefined };
    // Idle, but given a task whose conversation could not be proven its own.
    all.p3 = { ...all.p3, agentId: "codex", sessionId: undefined };
    // Given no task: nothing to lose.
    all.p4 = { ...all.p4, agentId: "codex", sessionId: undefined, used: false };
    setState({
      panes: all,
      spaces: [{ id: "s", name: "proj" } as Space],
      profiles: { ...getState().profiles, agents: [{ id: "gemini", name: "Gemini CLI" }, { id: "codex", name: "Codex" }] as never },
    });
    expect(await handle_close_request()).toBe(false);
    expect(getState().ui.prompt).toMatchObject({
      message:
        "3 agents are still working. Quitting ends them. Your layout is saved and agents resume their conversation next time, except these, which start anew:",
      items: ["Gemini CLI · Fix the tests (proj)", "Codex (proj)"],
    });
    setState({ settings: { ...getState().settings, resumeAgents: false }, ui: { ...getState().ui, prompt: null } });
    expect(await handle_close_request()).toBe(false);
    expect(getState().ui.prompt).toMatchObject({
      message: "3 agents are still working. Quitting ends them. Your layout is saved; these agents start anew next time:",
      items: ["claude (proj)", "Gemini CLI · Fix the tests (proj)", "Codex (proj)"],
    });
  });

  it("promises nothing to two Codex panes whose conversations could not be told apart", async () => {
    const all = panes("working", "working");
    // Two panes claiming one conversation: neither gets it.
    all.p0 = { ...all.p0, agentId: "codex", sessionId: "s0" };
    all.p1 = { ...all.p1, agentId: "codex", sessionId: "s0" };
    setState({ panes: all, spaces: [{ id: "s", name: "proj" } as Space] });
    expect(await handle_close_request()).toBe(false);
    expect(getState().ui.prompt).toMatchObject({
      message: "2 agents are still working. Quitting ends them. Your layout is saved; these agents start anew next time:",
      items: ["codex (proj)", "codex (proj)"],
    });
  });

  it("words the message for one and for several agents", () => {
    expect(quit_message(1, 1, false)).toBe(
      "1 agent is still working. Quitting ends it. Your layout is saved; this agent starts anew next time:",
    );
    expect(quit_message(3, 1)).toBe(
      "3 agents are still working. Quitting ends them. Your layout is saved and agents resume their conversation next time, except this one, which starts anew:",
    );
    expect(quit_message(1)).toBe(
      "1 agent is still working. Quitting ends it. Your layout is saved and agents resume their conversation next time.",
    );
    expect(quit_message(3)).toBe(
      "3 agents are still working. Quitting ends them. Your layout is saved and agents resume their conversation next time.",
    );
  });

  it.each([
    { name: "with a working agent, the quit prompt follows", states: ["working"] as PaneStatus[], then: ["Quit Corvane?"] },
    { name: "with none, the window closes", states: ["idle"] as PaneStatus[], then: [] },
  ])("asks once about the unsaved code tabs of every space before quitting, $name", async ({ states, then }) => {
    const spaces = ["s1", "s2"].map((id) => ({ id, name: id.toUpperCase() }) as Space);
    setState({ panes: panes(...states), spaces });
    kept_view("s1", "/r1", () => ({ root: "/r1", tabs: [{ path: "a.txt", dirty: true }, { path: "b.txt", dirty: false }] }));
    kept_view("s2", "/r2", () => ({ root: "/r2", tabs: [{ path: "c.txt", dirty: true }] }));
    expect(await handle_close_request()).toBe(false);
    const first = getState().ui.prompt!;
    expect(first).toMatchObject({ title: "Save changes to 2 files?", items: ["a.txt (S1)", "c.txt (S2)"], confirmLabel: "Save all" });
    expect(first.alternative?.label).toBe("Discard all");
    setState({ ui: { ...getState().ui, prompt: null } });
    first.alternative!.onChoose();
    const titles: string[] = [];
    while (getState().ui.prompt && titles.length < 5) {
      const prompt = getState().ui.prompt!;
      titles.push(prompt.title);
      setState({ ui: { ...getState().ui, prompt: null } });
      prompt.onSubmit("");
    }
    expect(titles).toEqual(then);
    expect(sent_names()).toEqual(["plugin:window|destroy"]);
  });

  it.each([
    { name: "every file saved, the window closes", failures: [[], []], closes: true },
    { name: "a file that couldn't be saved keeps the window", failures: [["c.txt changed on disk"], []], closes: false },
  ])("Save all: $name", async ({ failures, closes }) => {
    const [s4, s5] = [`s4${closes}`, `s5${closes}`];
    setState({ panes: panes("idle"), spaces: [{ id: s4 } as Space, { id: s5 } as Space] });
    const saved: string[] = [];
    kept_view(s4, "/r4", () => ({
      root: "/r4",
      tabs: [{ path: "c.txt", dirty: true }],
      save_unsaved: async () => (saved.push("s4"), failures[0]),
    }));
    kept_view(s5, "/r5", () => ({
      root: "/r5",
      tabs: [{ path: "d.txt", dirty: true }],
      save_unsaved: async () => (saved.push("s5"), failures[1]),
    }));
    expect(await handle_close_request()).toBe(false);
    const prompt = getState().ui.prompt!;
    setState({ ui: { ...getState().ui, prompt: null } });
    prompt.onSubmit("");
    await vi.waitFor(() => expect(saved).toEqual(["s4", "s5"]));
    await new Promise((r) => setTimeout(r, 0));
    expect(sent_names()).toEqual(closes ? ["plugin:window|destroy"] : []);
  });

  it("a cancelled unsaved-file prompt keeps the window", async () => {
    setState({ panes: panes("idle"), spaces: [{ id: "s3" } as Space] });
    kept_view("s3", "/r3", () => ({ root: "/r3", tabs: [{ path: "d.txt", dirty: true }] }));
    expect(await handle_close_request()).toBe(false);
    expect(getState().ui.prompt!.title).toBe("Save changes to 1 file?");
    expect(getState().ui.prompt!.items).toEqual(["d.txt"]);
    expect(sent_names()).toEqual([]);
  });
});
