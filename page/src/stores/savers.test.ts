import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { answer, reset_fake, sent } from "../test/fake_ipc";
import { plug } from "../registry/plugins";
import { getState, initial_state, setState } from "../state/app_state";
import { host_api } from "../host/host_api";
import {
  flush_stores,
  schedule_clipboard_save,
  schedule_settings_save,
  schedule_snippets_save,
} from "./savers";

const saves = () => sent.filter((s) => s.cmd === "save_json").map((s) => s.args.name);

beforeEach(() => {
  reset_fake();
  answer("save_json", null);
  setState(initial_state(), true);
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("store saving", () => {
  it("three changes 100 ms apart give one settings save, 300 ms after the third", () => {
    for (const size of [14, 15, 16]) {
      setState((s) => ({ settings: { ...s.settings, fontSize: size } }));
      schedule_settings_save();
      vi.advanceTimersByTime(100);
    }
    vi.advanceTimersByTime(199);
    expect(saves()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([{ cmd: "save_json", args: { name: "settings", value: expect.objectContaining({ fontSize: 16 }) } }]);
  });

  it.each([
    ["snippets", schedule_snippets_save, 400],
    ["clipboard", schedule_clipboard_save, 600],
  ] as const)("%s saves {version 1, items} %i ms after the last change", (name, schedule, delay) => {
    schedule();
    vi.advanceTimersByTime(delay - 1);
    expect(saves()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent[0]).toEqual({ cmd: "save_json", args: { name, value: { version: 1, items: [] } } });
  });

  it("flush_stores sends pending saves at once with the values of that moment, and only those", async () => {
    const session = vi.fn(() => Promise.resolve());
    plug({ save_session: session });
    schedule_clipboard_save();
    setState({ clips: [{ id: "c", text: "hi", at: 1, source: "corvane" }] });
    await flush_stores();
    expect(sent).toEqual([{ cmd: "save_json", args: { name: "clipboard", value: { version: 1, items: [{ id: "c", text: "hi", at: 1, source: "corvane" }] } } }]);
    expect(session).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    expect(saves()).toEqual(["clipboard"]);
  });

  it("a failed save is dropped and a later change saves again", async () => {
    answer("save_json", () => {
      throw new Error("disk full");
    });
    schedule_settings_save();
    await expect(flush_stores()).resolves.toBeUndefined();
    schedule_settings_save();
    vi.advanceTimersByTime(300);
    expect(saves()).toEqual(["settings", "settings"]);
  });
});

describe("a save the host could not write", () => {
  it("is said once per store until a save of that store succeeds", async () => {
    const errors = () => getState().ui.toasts.filter((t) => t.kind === "error").map((t) => t.title);
    await host_api.saveJson("settings", {}); // a success forgets earlier tests' failures
    answer("save_json", () => {
      throw new Error("settings.json: Permission denied (os error 13)");
    });
    await host_api.saveJson("settings", {});
    await host_api.saveJson("settings", {});
    expect(errors()).toEqual(["Couldn't save settings"]);
    answer("save_json", null);
    await host_api.saveJson("settings", {});
    answer("save_json", () => {
      throw new Error("disk full");
    });
    await host_api.saveJson("settings", {});
    expect(errors()).toEqual(["Couldn't save settings", "Couldn't save settings"]);
  });
});

