import { describe, expect, it } from "vitest";
import { marked_folders, tree_rows, type Entry } from "./tree_rows";

const dir = (path: string): Entry => ({ name: path.slice(path.lastIndexOf("/") + 1), path, dir: true });
const file = (path: string): Entry => ({ name: path.slice(path.lastIndexOf("/") + 1), path, dir: false });

describe("the tree's rows", () => {
  const tree = new Map<string, Entry[]>([
    ["", [dir("src"), dir("docs"), dir("new"), file("a.txt")]],
    ["src", [dir("src/ui"), file("src/main.ts")]],
    ["src/ui", [file("src/ui/view.ts")]],
    // Listed once, then closed: not drawn.
    ["docs", [file("docs/guide.md")]],
  ]);
  const marks = new Map([["src/ui/view.ts", "M"], ["a.txt", "?"]]);

  it("draws each open folder's rows after it, a folder opened but not listed as loading", () => {
    const rows = tree_rows(tree, new Set(["", "src", "src/ui", "new"]), marks, marked_folders(marks));
    expect(rows.map((r) => `${"  ".repeat(r.depth)}${r.kind} ${r.path}${"mark" in r && r.mark ? ` ${r.mark}` : ""}${"marked" in r && r.marked ? " marked" : ""}`)).toEqual([
      "dir src marked",
      "  dir src/ui marked",
      "    file src/ui/view.ts M",
      "  file src/main.ts",
      "dir docs",
      "dir new",
      "  loading new",
      "file a.txt ?",
    ]);
  });

  it("says why an open folder could not be listed in place of its rows", () => {
    const rows = tree_rows(tree, new Set(["", "new"]), new Map(), new Set(), new Map([["new", "Couldn't list new: it doesn't exist"]]));
    expect(rows.filter((r) => r.path === "new")).toEqual([
      { kind: "dir", path: "new", name: "new", depth: 0, open: true, marked: false },
      { kind: "failed", path: "new", depth: 1, text: "Couldn't list new: it doesn't exist" },
    ]);
  });

  it("draws a root not listed yet as loading", () => {
    expect(tree_rows(new Map(), new Set([""]), new Map(), new Set())).toEqual([{ kind: "loading", path: "", depth: 0 }]);
  });

  it("walks a chain of 20,000 open folders without running out of stack", () => {
    const deep = new Map<string, Entry[]>();
    const open = new Set([""]);
    let path = "";
    for (let i = 0; i < 20000; i++) {
      const next = path === "" ? "d" : `${path}/d`;
      deep.set(path, [dir(next)]);
      open.add(next);
      path = next;
    }
    const rows = tree_rows(deep, open, new Map(), new Set());
    expect(rows).toHaveLength(20001);
    expect(rows[20000]).toEqual({ kind: "loading", path, depth: 20000 });
  });
});

describe("folders drawn marked", () => {
  it.each([
    ["every folder above a marked path", ["a/b/c.txt"], ["a", "a/b"]],
    ["a top-level file marks none", ["x.txt"], []],
    ["shared folders once", ["a/b/c", "a/b/d", "a/e"], ["a", "a/b"]],
    ["names that begin alike are not mixed up", ["ab/x", "a/y"], ["ab", "a"]],
  ])("%s", (_, paths, folders) => {
    expect([...marked_folders(new Map(paths.map((p) => [p, "M"])))].sort()).toEqual([...folders].sort());
  });
});
