import { describe, expect, it } from "vitest";
import { base_name, move_space_order, same_folder, toggle_pin_order } from "./spaces";
import { space_color, type Space } from "../state/layout_types";

const sp = (id: string, pinned = false): Space => ({ id, name: id, path: "/" + id, color: 0, ...(pinned ? { pinned } : {}) });
const ids = (list: Space[]) => list.map((s) => (s.pinned ? s.id.toUpperCase() : s.id)).join(" ");

describe("base_name", () => {
  it.each([
    ["/home/u/app", "app"],
    ["/home/u/app/", "app"],
    ["C:\\Code\\App\\", "App"],
    ["C:\\Code/mixed\\name", "name"],
    ["/", "/"],
    ["app", "app"],
  ])("%s → %s", (path, expected) => expect(base_name(path)).toBe(expected));
});

describe("space colours", () => {
  it("wraps after eight", () => {
    expect(space_color(8)).toBe(space_color(0));
    expect(space_color(3)).toBe("#3ecf8e");
  });
});

describe("toggle_pin_order", () => {
  const list = [sp("a", true), sp("b", true), sp("c"), sp("d"), sp("e")];
  it("puts a newly pinned space last among the pinned", () => expect(ids(toggle_pin_order(list, "d"))).toBe("A B D c e"));
  it("puts a newly unpinned space first among the unpinned", () => expect(ids(toggle_pin_order(list, "a"))).toBe("B a c d e"));
  it("ignores an unknown id", () => expect(toggle_pin_order(list, "z")).toBe(list));
});

describe("move_space_order", () => {
  const list = [sp("a", true), sp("b", true), sp("c"), sp("d"), sp("e")];
  it.each<[string, string, boolean, string | null, boolean, string]>([
    ["before a target", "e", false, "c", false, "A B e c d"],
    ["after a target", "c", false, "d", true, "A B d c e"],
    ["onto the pinned area", "d", true, null, false, "A B D c e"],
    ["onto the space list", "a", false, null, false, "B c d e a"],
    ["pinned next to an unpinned target: pinned first wins", "a", true, "d", false, "B A c d e"],
    ["unpinned before a pinned target", "e", false, "a", false, "A B e c d"],
  ])("%s", (_name, id, pinned, target, after, expected) => {
    expect(ids(move_space_order(list, id, pinned, target, after))).toBe(expected);
  });
  it("does nothing for a missing space or its own target", () => {
    expect(move_space_order(list, "z", false, null, false)).toBe(list);
    expect(move_space_order(list, "c", false, "c", false)).toBe(list);
  });
});

describe("same_folder", () => {
  it.each([
    ["C:\\Code\\App", "c:\\code\\app", true],
    ["C:\\Code\\App\\", "c:\\code\\app", false],
    ["/home/u/App", "/home/u/app", false],
    ["/home/u/app", "/home/u/app", true],
    ["/home/u/app/", "/home/u/app", false],
  ])("%s and %s: %s", (a, b, expected) => expect(same_folder(a, b)).toBe(expected));
});
