import { beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
const storage = new Map<string, string>();
vi.stubGlobal("localStorage", {
  getItem: (k: string) => storage.get(k) ?? null,
  setItem: (k: string, v: string) => void storage.set(k, v),
});
import { answer, reset_fake, sent, sent_names } from "../test/fake_ipc";
import { getState, initial_state, setState } from "../state/app_state";
import type { AgentProfile } from "../state/types";
import { default_settings } from "../state/settings";
import { menu_signature, SIGNATURE_KEY, sync_explorer_menu } from "./sync";

const agent = (id: string, installed: boolean): AgentProfile => ({
  id,
  name: id.toUpperCase(),
  command: id,
  installed,
  path: null,
  installHint: "",
  resumeArgs: null,
});

function host(info: { isRelease: boolean; profile: string | null }, status: { installed: boolean; exeMatches: boolean }) {
  answer("app_info", { version: "0.2.5", configDir: "/cfg", ...info });
  answer("explorer_status", { ...status, exe: "/opt/corvane" });
  answer("explorer_install", { installed: true, exeMatches: true, exe: "/opt/corvane" });
  answer("explorer_remove", { installed: false, exeMatches: false, exe: "/opt/corvane" });
}

beforeEach(() => {
  reset_fake();
  storage.clear();
  setState(initial_state(), true);
  setState({ profiles: { shells: [], agents: [agent("claude", true), agent("codex", false), agent("custom-x", true)], editor: null } });
  setState({ settings: { ...getState().settings, explorerMenu: true } });
});

describe("sync_explorer_menu", () => {
  it("signs the installed agents and the version", () => {
    expect(menu_signature([{ id: "a", name: "A" }, { id: "b", name: "B" }], "0.2.5")).toBe("a,b|0.2.5");
  });

  it.each([
    ["development build, unforced: nothing", { isRelease: false, profile: null }, false, { installed: false, exeMatches: false }, ["app_info"]],
    ["profile, unforced: nothing", { isRelease: true, profile: "work" }, false, { installed: false, exeMatches: false }, ["app_info"]],
    ["profile, forced: installs", { isRelease: true, profile: "work" }, true, { installed: false, exeMatches: false }, ["app_info", "explorer_status", "explorer_install"]],
    ["release: installs", { isRelease: true, profile: null }, false, { installed: false, exeMatches: false }, ["app_info", "explorer_status", "explorer_install"]],
    ["another build's menu: reinstalls", { isRelease: true, profile: null }, false, { installed: true, exeMatches: false }, ["app_info", "explorer_status", "explorer_install"]],
  ] as const)("%s", async (_what, info, forced, status, calls) => {
    host(info, status);
    await sync_explorer_menu(forced);
    expect(sent_names()).toEqual(calls);
  });

  it("installs the installed agents, custom ones included, then skips while nothing changed", async () => {
    host({ isRelease: true, profile: null }, { installed: true, exeMatches: true });
    await sync_explorer_menu(false);
    expect(sent.find((s) => s.cmd === "explorer_install")?.args).toEqual({
      agents: [
        { id: "claude", name: "CLAUDE" },
        { id: "custom-x", name: "CUSTOM-X" },
      ],
    });
    expect(storage.get(SIGNATURE_KEY)).toBe("claude,custom-x|0.2.5");
    reset_fake();
    host({ isRelease: true, profile: null }, { installed: true, exeMatches: true });
    await sync_explorer_menu(false);
    expect(sent_names()).toEqual(["app_info", "explorer_status"]);
  });

  it("a first start, before the user has turned the menu on, writes no menu", async () => {
    setState({ settings: default_settings() });
    host({ isRelease: true, profile: null }, { installed: false, exeMatches: false });
    await sync_explorer_menu(false);
    expect(sent_names()).toEqual(["app_info", "explorer_status"]);
  });

  it("with the setting off removes an installed menu and keeps the signature", async () => {
    storage.set(SIGNATURE_KEY, "old");
    setState({ settings: { ...getState().settings, explorerMenu: false } });
    host({ isRelease: true, profile: null }, { installed: true, exeMatches: true });
    await sync_explorer_menu(true);
    expect(sent_names()).toEqual(["app_info", "explorer_status", "explorer_remove"]);
    expect(storage.get(SIGNATURE_KEY)).toBe("old");
  });

  it("reports a failure only when forced", async () => {
    host({ isRelease: true, profile: null }, { installed: false, exeMatches: false });
    answer("explorer_install", () => {
      throw new Error("Permission denied (os error 13)");
    });
    await sync_explorer_menu(false);
    expect(getState().ui.toasts).toEqual([]);
    await sync_explorer_menu(true);
    expect(getState().ui.toasts.map((t) => `${t.title} — ${t.description}`)).toEqual([
      "Couldn't update the file-manager menu — Permission denied (os error 13)",
    ]);
  });
});
