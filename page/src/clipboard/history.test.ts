import { beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { answer, emit, reset_fake, sent_names } from "../test/fake_ipc";
import { getState, initial_state, setState } from "../state/app_state";
import type { ClipItem } from "../state/types";
import {
  add_clip,
  clip_label,
  clip_meta,
  filter_clips,
  insert_clip,
  load_clipboard_history,
  offer_copied_text,
  start_clipboard_watch,
  stored_clips,
  toggle_clip_pin,
} from "./history";

const clip = (id: string, text: string, pinned = false, source: ClipItem["source"] = "windows"): ClipItem => ({
  id,
  text,
  at: 1,
  source,
  ...(pinned ? { pinned } : {}),
});
let n = 0;
const ids = () => `n${++n}`;
const texts = (items: ClipItem[] | null) => items?.map((c) => c.text + (c.pinned ? "*" : ""));

beforeEach(() => {
  reset_fake();
  setState(initial_state(), true);
  n = 0;
});

describe("insert_clip", () => {
  it.each([
    ["new text first, then pinned, then the rest", [clip("a", "a"), clip("b", "b", true)], "c", ["c", "b*", "a"]],
    ["a pinned item below an unpinned one moves up", [clip("a", "a"), clip("b", "b"), clip("p", "p", true)], "x", ["x", "p*", "a", "b"]],
    ["re-copying a pinned item moves it to the top, still pinned", [clip("a", "a"), clip("p", "p", true)], "p", ["p*", "a"]],
    ["CR LF becomes LF and meets the same text", [clip("a", "one\ntwo")], "one\r\ntwo", ["one\ntwo"]],
    ["a lone CR stays", [], "a\rb", ["a\rb"]],
  ] as const)("%s", (_what, items, text, expected) => {
    expect(texts(insert_clip([...items], text, "corvane", 5, 200, ids))).toEqual(expected);
  });

  it.each([[""], ["   "], ["\r\n\n \t"]])("never adds white space only (%j)", (text) => {
    expect(insert_clip([clip("a", "a")], text, "corvane", 5, 200, ids)).toBeNull();
  });

  it("keeps the id and source of a re-copied text and renews its time", () => {
    const out = insert_clip([clip("a", "x"), clip("k", "one\ntwo", false, "corvane")], "one\r\ntwo", "windows", 99, 200, ids)!;
    expect(out[0]).toEqual({ id: "k", text: "one\ntwo", at: 99, source: "corvane" });
  });

  it("keeps every pinned item past the limit, dropping the oldest unpinned first", () => {
    const pinned = Array.from({ length: 25 }, (_, i) => clip(`p${i}`, `p${i}`, true));
    expect(insert_clip([clip("u", "u"), ...pinned], "new", "corvane", 1, 20, ids)).toHaveLength(26);
    const plain = Array.from({ length: 20 }, (_, i) => clip(`u${i}`, `u${i}`));
    const out = insert_clip(plain, "new", "corvane", 1, 20, ids)!;
    expect(out).toHaveLength(20);
    expect(out.at(-1)!.text).toBe("u18");
  });
});

describe("labels and search", () => {
  it.each([
    ["\n\n  first line  \nsecond", "first line"],
    ["   ", ""],
    ["x".repeat(200), "x".repeat(160)],
  ])("clip_label(%j) = %j", (text, label) => expect(clip_label(text)).toBe(label));

  it.each([
    ["a\nb\nc", "3 lines"],
    ["hello", "5 chars"],
    ["a\n", "2 lines"],
  ])("clip_meta(%j) = %j", (text, meta) => expect(clip_meta(text)).toBe(meta));

  it("ranks by fuzzy score, ties keep history order, misses drop", () => {
    const items = [clip("1", "git status"), clip("2", "echo status"), clip("3", "ls"), clip("4", "status now")];
    expect(filter_clips(items, "").map((c) => c.id)).toEqual(["1", "2", "3", "4"]);
    expect(filter_clips(items, "status").map((c) => c.id)).toEqual(["4", "1", "2"]);
    expect(filter_clips(items, "zzz")).toEqual([]);
  });
});

describe("the store", () => {
  it("loads at most clipboardMax items and reads unknown sources as corvane", async () => {
    const items = [clip("a", "a", false, "windows"), { ...clip("b", "b"), source: "mac" }, clip("c", "c")];
    answer("load_json", { version: 1, items });
    setState({ settings: { ...getState().settings, clipboardMax: 2 } });
    await load_clipboard_history();
    expect(getState().clips.map((c) => [c.id, c.source])).toEqual([
      ["a", "windows"],
      ["b", "corvane"],
    ]);
    expect(stored_clips({ nothing: true }, 5)).toBeNull();
  });

  it("records watcher reports that are not sensitive, and only while history is on", async () => {
    answer("clipboard_watch", null);
    start_clipboard_watch();
    await Promise.resolve();
    emit("clipboard-changed", { text: "from xclip", sensitive: false });
    emit("clipboard-changed", { text: "", sensitive: true });
    expect(texts(getState().clips)).toEqual(["from xclip"]);
    setState({ settings: { ...getState().settings, clipboardHistory: false } });
    emit("clipboard-changed", { text: "later", sensitive: false });
    add_clip("typed", "corvane");
    expect(texts(getState().clips)).toEqual(["from xclip"]);
  });

  it("a copy in a pane that the watcher reports before the host's check answers stays the application's", async () => {
    answer("clipboard_watch", null);
    start_clipboard_watch();
    await Promise.resolve();
    let release = (_: boolean) => {};
    answer("clipboard_is_sensitive", () => new Promise<boolean>((r) => (release = r)));
    const offered = offer_copied_text("pane text\r\nline two");
    emit("clipboard-changed", { text: "pane text\r\nline two", sensitive: false });
    emit("clipboard-changed", { text: "another program", sensitive: false });
    release(false);
    await offered;
    expect(getState().clips.map((c) => [c.text, c.source])).toEqual([
      ["pane text\nline two", "corvane"],
      ["another program", "windows"],
    ]);
    // Once the check has answered, a report of the same text counts again.
    emit("clipboard-changed", { text: "another program", sensitive: false });
    emit("clipboard-changed", { text: "pane text\nline two", sensitive: false });
    expect(getState().clips.map((c) => [c.text, c.source])[0]).toEqual(["pane text\nline two", "corvane"]);
  });

  it("asks the host before recording a text copied in a pane", async () => {
    answer("clipboard_is_sensitive", ({ text }: Record<string, unknown>) => text === "ghp_secret");
    await offer_copied_text("ghp_secret");
    await offer_copied_text("plain");
    expect(texts(getState().clips)).toEqual(["plain"]);
    expect(getState().clips[0].source).toBe("corvane");
    expect(sent_names()).toEqual(["clipboard_is_sensitive", "clipboard_is_sensitive"]);
    toggle_clip_pin(getState().clips[0].id);
    expect(getState().clips[0].pinned).toBe(true);
  });
});
