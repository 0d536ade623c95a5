// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { getState, setState } from "../state/app_state";
import { answer, reset_fake, sent } from "../test/fake_ipc";
import { load_layout, leaf } from "../test/layout_fixture";
import { ModelsSection } from "./ModelsSection";
import { plug_quiet } from "../test/stand_ins";

plug_quiet("apply_terminal_settings", "focus_terminal");

const connected = { configured: true, valid: true, hint: "…abcd", label: "work", usage: 1.5, limit: 10, isFreeTier: false, error: null };
const none = { configured: false, valid: false, hint: null, label: null, usage: null, limit: null, isFreeTier: false, error: null };
const running = {
  installed: true,
  path: "/usr/bin/ollama",
  running: true,
  version: "0.9.1",
  models: [{ name: "qwen3-coder:30b", size: 5_300_000_000, family: "qwen3", params: "30.5B", quant: "Q4_K_M", modified: "" }],
};

beforeEach(() => {
  reset_fake();
  answer("git_info", { isRepo: false, root: null, branch: null, changed: 0 });
  answer("save_json", null);
  load_layout([{ id: "s", tabs: [{ id: "t", root: leaf("a") }] }]);
  setState((s) => ({ settings: { ...s.settings, defaultProvider: "openrouter", openrouterModel: "anthropic/x", ollamaModel: "" }, ui: { ...s.ui, toasts: [] } }));
});
afterEach(() => cleanup());

const toasts = () => getState().ui.toasts.map((t) => t.title);

describe("the Models section", () => {
  it("shows the connected key by its hint and usage, and removing it moves the default to the agents' own login", async () => {
    let status: unknown = connected;
    answer("openrouter_status", () => status);
    answer("openrouter_clear_key", () => ((status = none), null));
    answer("ollama_status", running);
    render(<ModelsSection />);
    expect(await screen.findByText("Connected")).toBeTruthy();
    expect(screen.getByText("…abcd · work · $1.50 used of $10.00")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText("Remove")));
    expect(await screen.findByText("API key")).toBeTruthy();
    expect(getState().settings.defaultProvider).toBe("account");
    expect(toasts()).toContain("OpenRouter key removed");
    expect(sent.some((c) => c.cmd === "openrouter_set_key")).toBe(false);
  });

  it("makes a local model the default only after one is marked for agents", async () => {
    answer("openrouter_status", none);
    answer("ollama_status", running);
    render(<ModelsSection />);
    expect(await screen.findByText("Ollama is running")).toBeTruthy();
    expect(screen.getByText("v0.9.1 · 1 model · localhost:11434")).toBeTruthy();
    expect(screen.getByText("30.5B · Q4_K_M · 4.9 GB · qwen3")).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: "Local model" }));
    expect(getState().settings.defaultProvider).toBe("openrouter");
    expect(toasts()).toEqual(["Pick a local model first"]);
    fireEvent.click(screen.getByText("Use for agents"));
    fireEvent.click(screen.getByRole("radio", { name: "Local model" }));
    expect(getState().settings).toMatchObject({ ollamaModel: "qwen3-coder:30b", defaultProvider: "ollama" });
    expect(screen.getByText("Default", { selector: ".models-pill" })).toBeTruthy();
  });

  it("accepts pull names without blanks and offers suggested models not present", async () => {
    answer("openrouter_status", none);
    answer("ollama_status", running);
    render(<ModelsSection />);
    const field = await screen.findByPlaceholderText("e.g. qwen3-coder:30b");
    const pull = screen.getByText("Pull") as HTMLButtonElement;
    fireEvent.change(field, { target: { value: "qwen3 coder" } });
    expect(pull.disabled).toBe(true);
    fireEvent.change(field, { target: { value: " devstral:24b " } });
    expect(pull.disabled).toBe(false);
    expect(screen.queryByRole("button", { name: "qwen3-coder:30b" })).toBeNull();
    expect(screen.getByRole("button", { name: "gpt-oss:20b" })).toBeTruthy();
  });
});
