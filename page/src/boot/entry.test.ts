import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { FONT_WAIT_MS, wait_for_fonts } from "./entry";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function fonts(load: (font: string) => Promise<unknown>) {
  return { load } as unknown as FontFaceSet;
}

describe("waiting for the fonts", () => {
  it("gives up after 1500 ms when the fonts never load", async () => {
    const done = vi.fn();
    void wait_for_fonts(fonts(() => new Promise(() => {})), FONT_WAIT_MS).then(done);
    await vi.advanceTimersByTimeAsync(FONT_WAIT_MS - 1);
    expect(done).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toHaveBeenCalled();
  });

  it("ends at once when the three loads finish or one fails", async () => {
    const loaded: string[] = [];
    const done = vi.fn();
    void wait_for_fonts(fonts((f) => (loaded.push(f), Promise.resolve([]))), FONT_WAIT_MS).then(done);
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toHaveBeenCalled();
    expect(loaded).toEqual(['400 13px "JetBrains Mono Variable"', '600 13px "JetBrains Mono Variable"', '400 13px "Inter Variable"']);
    const failed = vi.fn();
    void wait_for_fonts(fonts((f) => (f.includes("600") ? Promise.reject(new Error("x")) : new Promise(() => {}))), FONT_WAIT_MS).then(failed);
    await vi.advanceTimersByTimeAsync(0);
    expect(failed).toHaveBeenCalled();
  });
});
