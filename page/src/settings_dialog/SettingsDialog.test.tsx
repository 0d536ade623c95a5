// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { plug } from "../registry/plugins";
import { getState, initial_state, setState } from "../state/app_state";
import { set_ui } from "../state/actions";
import { answer, reset_fake } from "../test/fake_ipc";
import { GPU_NO_EFFECT } from "./pages";
import { SettingsDialog } from "./SettingsDialog";
import { plug_quiet } from "../test/stand_ins";

plug_quiet("focus_terminal", "settle_visible_panes");

const focus_terminal = vi.fn();

beforeEach(() => {
  reset_fake();
  answer("save_json", null);
  answer("app_info", { version: "0.2.5", configDir: "/cfg", profile: null, isRelease: true });
  setState(initial_state(), true);
  setState({ focusedPaneId: "p1" });
  plug({ focus_terminal, apply_terminal_settings() {}, sync_explorer_menu: () => Promise.resolve() });
  focus_terminal.mockClear();
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const open = (section?: string) => {
  render(<SettingsDialog />);
  act(() => set_ui({ settings: true, settingsSection: section }));
};
const heading = () => screen.getAllByRole("heading", { level: 2 })[0].textContent;

// Rendering the Appearance page with its eighteen previews is slow on a loaded machine.
describe("the settings dialog", { timeout: 30000 }, () => {
  it.each([
    [undefined, "General"],
    ["shortcuts", "Keyboard shortcuts"],
    ["models", "Models"],
    ["no-such-page", "General"],
  ])("opens section %j on %j", (section, title) => {
    open(section);
    expect(heading()).toBe(title);
  });

  it("puts the shortcut filter under the keyboard and filters in any case", () => {
    open("shortcuts");
    const filter = screen.getByLabelText("Filter shortcuts");
    expect(document.activeElement).toBe(filter);
    fireEvent.change(filter, { target: { value: "CTRL+shift+g" } });
    expect(screen.getByText("Toggle changes panel")).toBeTruthy();
    fireEvent.change(filter, { target: { value: "nothing like this" } });
    expect(screen.getByText("No shortcuts match “nothing like this”.")).toBeTruthy();
  });

  it("number fields commit on Enter, clamped to the range", () => {
    open("appearance");
    const size = screen.getByLabelText("Font size") as HTMLInputElement;
    for (const [typed, stored] of [["40", 32], ["13.3", 13.3], ["", 8]] as const) {
      fireEvent.change(size, { target: { value: typed } });
      fireEvent.keyDown(size, { key: "Enter" });
      expect(getState().settings.fontSize).toBe(stored);
      expect(size.value).toBe(String(stored));
    }
  });

  it("closes on Escape and on the backdrop, handing the keyboard back to the terminal", () => {
    open();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(getState().ui.settings).toBe(false);
    act(() => void vi.runOnlyPendingTimers());
    expect(focus_terminal).toHaveBeenCalledWith("p1");
    act(() => set_ui({ settings: true }));
    fireEvent.mouseDown(document.querySelector(".settings-backdrop")!);
    expect(getState().ui.settings).toBe(false);
  });

  it("adds a trimmed custom agent only when both fields hold text", () => {
    answer("list_profiles", { shells: [], agents: [], editor: null });
    open("agents");
    const add = screen.getByText("Add agent") as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "  Goose  " } });
    expect(add.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Command"), { target: { value: " goose session " } });
    fireEvent.keyDown(screen.getByLabelText("Command"), { key: "Enter" });
    expect(getState().settings.customAgents.map((a) => [a.name, a.command])).toEqual([["Goose", "goose session"]]);
    expect(getState().ui.toasts.map((t) => t.title)).toContain("Added Goose");
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("");
  });

  it("shows each agent with its own icon, under a heading that says whether it is installed", () => {
    const agent = (id: string, name: string, installed: boolean) => ({
      id,
      name,
      command: id,
      installed,
      path: installed ? `/usr/bin/${id}` : null,
      installHint: `npm i -g ${id}`,
      resumeArgs: null,
    });
    setState({
      profiles: {
        shells: [],
        editor: null,
        agents: [agent("claude", "Claude Code", true), agent("codex", "Codex", false), agent("custom-1", "Goose", true)],
      },
    });
    open("agents");
    const icons = [...document.querySelectorAll(".agent-name")].map((row) => [
      row.textContent?.trim(),
      row.querySelector("svg.agent-icon")?.getAttribute("data-agent"),
    ]);
    expect(icons).toEqual([
      ["Claude Code", "claude"],
      ["Goose", "custom-1"],
      ["Codex", "codex"],
    ]);
    const groups = [...document.querySelectorAll(".settings-group")]
      .filter((g) => g.querySelector(".agent-name"))
      .map((g) => [g.querySelector("h3")?.textContent, [...g.querySelectorAll(".settings-control")].map((c) => c.textContent)]);
    expect(groups).toEqual([
      ["Installed agents", ["Installed", "Remove"]],
      ["Not installed", ["Install"]],
    ]);
  });

  it.each([
    [false, "WebGL rendering. Turn off only if you see glitches."],
    [true, GPU_NO_EFFECT],
  ])("says beside GPU acceleration whether it has an effect (drawn without a GPU: %s)", (software, text) => {
    const w = window as { __CORVANE_SOFTWARE_RENDERING__?: boolean };
    w.__CORVANE_SOFTWARE_RENDERING__ = software;
    try {
      open("terminal");
      const row = screen.getByLabelText("GPU acceleration").closest(".settings-row");
      expect(row?.querySelector(".settings-text")?.textContent).toBe(text);
    } finally {
      delete w.__CORVANE_SOFTWARE_RENDERING__;
    }
  });
});
