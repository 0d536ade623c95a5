import { beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { plug } from "../registry/plugins";
import { getState, setState } from "../state/app_state";
import { answer, reset_fake, sent } from "../test/fake_ipc";
import { agent_profile, leaf, load_layout } from "../test/layout_fixture";
import { enter_after_exit, install_agent, install_finished, launch_agent } from "./ops";
import { plug_quiet } from "../test/stand_ins";

plug_quiet("focus_terminal", "settle_visible_panes");

const agent = agent_profile;

const restarted: string[] = [];
const printed: string[] = [];

beforeEach(() => {
  reset_fake();
  restarted.length = 0;
  printed.length = 0;
  answer("git_info", { isRepo: false, root: null, branch: null, changed: 0 });
  answer("checkpoint_create", null);
  answer("list_profiles", () => getState().profiles);
  plug({ restart_pane: (id) => void restarted.push(id), print_to_pane: (_id, text) => void printed.push(text) });
  load_layout([{ id: "app", path: "/src/app", tabs: [{ id: "t", root: leaf("sh") }] }], {});
  setState((s) => ({
    profiles: { ...s.profiles, agents: [agent("claude", "Claude Code", true), agent("gemini", "Gemini", true), agent("codex", "Codex", false)] },
    settings: { ...s.settings, defaultProvider: "account", openrouterModel: "", ollamaModel: "", autoCheckpoint: true },
    git: {},
    ui: { ...s.ui, toasts: [], modelPicker: false, settings: false },
  }));
});

const toasts = () => getState().ui.toasts.map((t) => (t.description ? `${t.title} — ${t.description}` : t.title));

describe("launch_agent", () => {
  it("opens an agent pane in the space's folder on the decided provider", () => {
    setState((s) => ({ settings: { ...s.settings, defaultProvider: "openrouter", openrouterModel: "anthropic/x" } }));
    const id = launch_agent("claude", { spaceId: "app" });
    expect(getState().panes[id]).toMatchObject({ agentId: "claude", launchedAgent: true, cwd: "/src/app", provider: "openrouter", model: "anthropic/x", state: "idle" });
    const gemini = launch_agent("gemini", { spaceId: "app" });
    expect(getState().panes[gemini].provider).toBeUndefined();
  });

  it("without an OpenRouter model says so and opens the picker instead", () => {
    setState((s) => ({ settings: { ...s.settings, defaultProvider: "openrouter" } }));
    expect(launch_agent("claude", { spaceId: "app" })).toBe("");
    expect(getState().ui.modelPicker).toBe(true);
    expect(toasts()).toEqual(["Pick an OpenRouter model first — Choose a default model in Settings → Models."]);
  });

  it("without a local model opens the Models settings", () => {
    expect(launch_agent("claude", { spaceId: "app", provider: "ollama" })).toBe("");
    expect(getState().ui).toMatchObject({ settings: true, settingsSection: "models" });
  });

  it("asks for a checkpoint only in a repository", async () => {
    launch_agent("claude", { spaceId: "app" });
    expect(sent.filter((c) => c.cmd === "checkpoint_create")).toEqual([]);
    setState({ git: { app: { isRepo: true, root: "/src/app", branch: "main", changed: 1 } } });
    answer("checkpoint_create", { id: "1" });
    launch_agent("claude", { spaceId: "app", cwd: "/src/app/sub" });
    expect(sent.filter((c) => c.cmd === "checkpoint_create").map((c) => c.args)).toEqual([{ path: "/src/app/sub", label: "Before Claude Code", force: false }]);
    await vi.waitFor(() => expect(toasts()).toContain("Checkpoint saved — Restore this state any time from Changes → Checkpoints."));
  });

  it("opens the install tab for an agent that is not installed, and reveals it while it runs", () => {
    const id = launch_agent("codex", { spaceId: "app" });
    expect(id).toBe("");
    const pane = Object.values(getState().panes).find((p) => p.installAgent === "codex")!;
    expect(pane.agentId).toBeUndefined();
    expect(getState().tabs.find((t) => t.id === pane.tabId)?.name).toBe("Install Codex");
    setState((s) => ({ panes: { ...s.panes, [pane.id]: { ...pane, ptyId: 7 } } }));
    expect(install_agent("codex")).toBe(pane.id);
    expect(Object.values(getState().panes).filter((p) => p.installAgent === "codex")).toHaveLength(1);
  });
});

describe("install pane", () => {
  it("turns into the agent's pane on Enter after a successful install", () => {
    const id = install_agent("codex", { spaceId: "app" });
    install_finished(id, "codex", true);
    expect(printed).toEqual(["\r\n\x1b[1;38;5;105m[Press Enter to start Codex.]\x1b[0m\r\n"]);
    expect(toasts()).toEqual(["Codex is installed — Press Enter in its tab to start it."]);
    expect(enter_after_exit(id)).toBe(true);
    const pane = getState().panes[id];
    expect(pane).toMatchObject({ agentId: "codex", launchedAgent: true, state: "idle" });
    expect(pane.installAgent).toBeUndefined();
    expect(getState().tabs.find((t) => t.id === pane.tabId)?.name).toBe("Codex");
    expect(restarted).toEqual([id]);
  });

  it("runs the installer again on Enter after a failure", () => {
    const id = install_agent("codex", { spaceId: "app" });
    install_finished(id, "codex", false);
    expect(toasts()).toEqual(["Codex wasn't installed — The tab shows what went wrong."]);
    expect(enter_after_exit(id)).toBe(true);
    expect(getState().panes[id].installAgent).toBe("codex");
    expect(restarted).toEqual([id]);
  });

  it("leaves Enter in other panes to the terminal", () => {
    expect(enter_after_exit("sh")).toBe(false);
  });
});
