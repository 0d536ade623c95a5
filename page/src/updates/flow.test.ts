import { beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { answer, reset_fake, sent, type Channel } from "../test/fake_ipc";
import { plug } from "../registry/plugins";
import { getState, initial_state, setState } from "../state/app_state";
import { check_for_updates, compare_versions, install_update, notes_since } from "./flow";

const offer = (version: string) => ({ rid: 1, currentVersion: "0.2.5", version, date: "", body: "notes", rawJson: {} });
const toasts = () => getState().ui.toasts.map((t) => (t.description ? `${t.title} — ${t.description}` : t.title));

beforeEach(() => {
  reset_fake();
  setState(initial_state(), true);
  plug({ save_session: () => Promise.resolve() });
});

describe("update flow", () => {
  it("compares versions by numeric parts", () => {
    expect(compare_versions("0.2.10", "0.2.9")).toBeGreaterThan(0);
    expect(compare_versions("0.3", "0.3.0")).toBe(0);
    expect(compare_versions("0.2.5-beta", "0.2.5")).toBe(0);
  });

  it("announces a newer version with exactly one toast across repeated checks", async () => {
    answer("plugin:updater|check", offer("0.2.6"));
    await check_for_updates(false);
    await check_for_updates(true);
    expect(toasts()).toEqual(['Corvane 0.2.6 is available — Click "Update" in the status bar when it suits you.']);
    expect(getState().ui.update).toEqual({ version: "0.2.6", notes: "notes", state: "available" });
  });

  it("says up to date only on request, and shows the updater's texts on a manual check", async () => {
    answer("plugin:updater|check", null);
    await check_for_updates(false);
    expect(toasts()).toEqual([]);
    await check_for_updates(true);
    const missing = [
      "the platform `linux-x86_64` was not found in the response `platforms` object",
      "the `url` field was not set on the updater response",
      "the `signature` field was not set on the updater response",
    ];
    for (const text of missing) {
      answer("plugin:updater|check", () => {
        throw new Error(text);
      });
      await check_for_updates(false);
      await check_for_updates(true);
    }
    expect(toasts().slice(-3)).toEqual(missing.map((t) => `Couldn't check for updates — ${t}`));
    expect(toasts()[0]).toBe("Corvane is up to date");
  });

  it("a refused package leaves the record in error and never stops the panes", async () => {
    answer("plugin:updater|check", offer("0.2.6"));
    let events: Channel<Uint8Array> | null = null;
    answer("plugin:updater|download", (args) => {
      events = args.onEvent as Channel<Uint8Array>;
      events.onmessage(new TextEncoder().encode(JSON.stringify({ event: "Started", data: { contentLength: 100 } })));
      throw new Error("The signature verification failed");
    });
    await check_for_updates(false);
    await install_update();
    // Progress still on its way when the refusal came changes nothing.
    const late = { event: "Progress", data: { chunkLength: 10 } };
    events!.onmessage(new TextEncoder().encode(JSON.stringify(late)));
    expect(getState().ui.update).toMatchObject({ state: "error", error: "The signature verification failed" });
    expect(sent.map((s) => s.cmd)).not.toContain("prepare_for_update");
    expect(sent.map((s) => s.cmd)).not.toContain("plugin:updater|install");
    expect(toasts().at(-1)).toBe("The update didn't install — The signature verification failed");
  });

  it("installs in order: download, layout save, stop, install, relaunch", async () => {
    answer("plugin:updater|check", offer("0.2.6"));
    answer("plugin:updater|download", 7);
    for (const cmd of ["prepare_for_update", "plugin:updater|install", "plugin:process|restart"]) answer(cmd, null);
    await check_for_updates(false);
    await install_update();
    expect(sent.map((s) => s.cmd)).toEqual([
      "plugin:updater|check",
      "plugin:updater|download",
      "prepare_for_update",
      "plugin:updater|install",
      "plugin:process|restart",
    ]);
    expect(sent[3].args).toEqual({ updateRid: 1, bytesRid: 7 });
    expect(getState().ui.update).toMatchObject({ state: "installing", progress: 1 });
  });

  it("a copy its package manager updates says so once and never downloads", async () => {
    answer("plugin:updater|check", { ...offer("0.2.6"), packageManager: true });
    await check_for_updates(false);
    await check_for_updates(true);
    expect(toasts()).toEqual(["Corvane 0.2.6 is available — Your system's package manager installs it."]);
    expect(getState().ui.update).toEqual({ version: "0.2.6", notes: "notes", state: "available", packageManager: true });
    await install_update();
    expect(sent.map((s) => s.cmd)).toEqual(["plugin:updater|check", "plugin:updater|check"]);
  });

  it("What's new lists the versions between the last seen one and the running one", () => {
    expect(notes_since("0.2.5", "0.2.2").map((n) => n.version)).toEqual(["0.2.5", "0.2.4", "0.2.3"]);
    expect(notes_since("0.2.5", "").map((n) => n.version)).toEqual(["0.2.5"]);
    expect(notes_since("0.2.4", "0.2.5")).toEqual([]);
    expect(notes_since("0.9.9", "")).toEqual([]);
  });
});
