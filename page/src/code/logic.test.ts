import { undo } from "@codemirror/commands";
import { EditorState, Transaction } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { agent_line_count, base_extensions, disk_transaction, EditorView, make_state } from "./editor";
import {
  age_text,
  clamp_width,
  disk_splice,
  file_note,
  folders_to_relist,
  follow_target,
  git_marks,
  language_name,
  line_break,
  merge_edited,
  moved_tab,
  own_echo,
  read_outcome,
  save_outcome,
} from "./logic";

function editor(text: string, lineBreak: "\n" | "\r\n" = "\n") {
  const log = { edited: 0 };
  const state = make_state(text, base_extensions({ save() {}, edited: () => log.edited++, cursor() {} }), null, false, lineBreak);
  return { state, log };
}

describe("disk splice", () => {
  it.each([
    ["abc", "abc", null],
    ["abc", "abXc", { from: 2, to: 2, insert: "X" }],
    ["aaaa", "aa", { from: 2, to: 4, insert: "" }],
    ["aa", "aaaa", { from: 2, to: 2, insert: "aa" }],
    ["one\ntwo\nthree", "one\nTWO\nthree", { from: 4, to: 7, insert: "TWO" }],
    ["", "new", { from: 0, to: 0, insert: "new" }],
    ["old", "", { from: 0, to: 3, insert: "" }],
  ])("%j → %j", (a, b, splice) => {
    expect(disk_splice(a, b)).toEqual(splice);
  });

  it("applies to a clean document without dirtying it, out of undo, lines lit", () => {
    const { state } = editor("a\nb\nc\nd\n");
    const text = "a\nB1\nB2\nc\nd\n";
    const tr = disk_transaction(state, text)!;
    expect(tr.state.doc.toString()).toBe(text);
    expect(tr.annotation(Transaction.remote)).toBe(true);
    expect(agent_line_count(tr.state)).toBe(2);
    let after = tr.state;
    undo({ state: after, dispatch: (t) => (after = t.state) });
    expect(after.doc.toString()).toBe(text);
  });

  it("keeps a dirty document's own edit undoable after a disk change elsewhere", () => {
    const { state } = editor("head\nmiddle\ntail\n");
    const typed = state.update({ changes: { from: 0, insert: "// mine\n" }, userEvent: "input" }).state;
    const disk = typed.doc.toString().replace("tail", "tail from agent");
    const tr = disk_transaction(typed, disk)!;
    expect(tr.state.doc.toString()).toBe("// mine\nhead\nmiddle\ntail from agent\n");
    let after: EditorState = tr.state;
    undo({ state: after, dispatch: (t) => (after = t.state) });
    expect(after.doc.toString()).toBe("head\nmiddle\ntail from agent\n");
  });

  it("lights at most 400 lines", () => {
    const { state } = editor("");
    const big = Array(1000).fill("x").join("\n");
    expect(agent_line_count(disk_transaction(state, big)!.state)).toBe(400);
  });
});

describe("disk changes and follow mode", () => {
  it.each([
    ["the text it wrote, at once", { text: "mine", mtime: 5 }, { text: "mine", size: 4, mtime: 5 }, true],
    ["the text it wrote, with another disk time", { text: "mine", mtime: 5 }, { text: "mine", size: 4, mtime: 9 }, true],
    ["another program's text 200 ms after the save", { text: "mine", mtime: 5 }, { text: "theirs", size: 6, mtime: 5 }, false],
    ["another program's text while the save is on its way", { text: "mine", mtime: null }, { text: "theirs", size: 6, mtime: 5 }, false],
    ["a large file of the size and time it wrote", { text: "é", mtime: 5 }, { text: null, size: 2, mtime: 5 }, true],
    ["a large file of another size", { text: "é", mtime: 5 }, { text: null, size: 1, mtime: 5 }, false],
    ["a file that can't be read", { text: "mine", mtime: 5 }, null, false],
    ["a file the view never wrote", undefined, { text: "mine", size: 4, mtime: 5 }, false],
  ] as const)("a watched change is its own save: %s", (_, written, file, own) => {
    expect(own_echo(written, file)).toBe(own);
  });

  it("a tab follows its file to the one that appeared holding its text", () => {
    const tabs = [
      { path: "a.ts", disk: "one" },
      { path: "b.ts", disk: "two" },
      { path: "c.ts", disk: "two", gone: true },
      { path: "d.ts", disk: "three", note: "Deleted on disk" },
      { path: "e.ts", disk: null, note: "Binary file" },
    ];
    expect(moved_tab(tabs, new Set(["a.ts"]), "one")?.path).toBe("a.ts");
    // Still on disk: not a move.
    expect(moved_tab(tabs, new Set(["a.ts"]), "two")?.path).toBe("c.ts");
    expect(moved_tab(tabs, new Set(), "three")?.path).toBe("d.ts");
    expect(moved_tab(tabs, new Set(["e.ts"]), "")).toBeUndefined();
    expect(moved_tab(tabs, new Set(["a.ts"]), "other")).toBeUndefined();
  });

  it.each([
    [[{ path: "gone.ts", kind: "remove" }], null],
    [[{ path: "gone.ts", kind: "remove" }, { path: "new.ts", kind: "write" }], "new.ts"],
    [[{ path: "made.ts", kind: "create" }, { path: "b.ts", kind: "write" }], "made.ts"],
    [[], null],
  ] as const)("follow %j opens %j", (changes, target) => {
    expect(follow_target([...changes])).toBe(target);
  });


  it("keeps create across a later write and moves it to the top", () => {
    let list = merge_edited([], [{ path: "a.ts", kind: "create" }], 1);
    list = merge_edited(list, [{ path: "b.ts", kind: "write" }], 2);
    list = merge_edited(list, [{ path: "a.ts", kind: "write" }], 3);
    expect(list).toEqual([
      { path: "a.ts", kind: "create", at: 3 },
      { path: "b.ts", kind: "write", at: 2 },
    ]);
    const many = merge_edited([], Array.from({ length: 70 }, (_, i) => ({ path: `f${i}`, kind: "write" as const })), 0);
    expect(many).toHaveLength(60);
    expect(many[0].path).toBe("f69");
  });
});

describe("a read from disk arriving at its tab", () => {
  const tab = { dirty: false, lossy: false, reads: 3, mtime: 100 };
  const file = { text: "new", lossy: false, mtime: 200 };
  const same = { ...file, mtime: 100 };
  it.each([
    ["a clean tab", tab, 3, file, false, "apply"],
    ["a tab typed into while the file was read", { ...tab, dirty: true }, 3, file, false, "conflict"],
    ["an earlier read than the tab's last", tab, 2, file, false, "keep"],
    ["a tab deleted on disk meanwhile", { ...tab, note: "Deleted on disk" }, 3, file, false, "keep"],
    ["a file grown too large", tab, 3, { text: null, mtime: 200 }, false, "keep"],
    ["a file no longer UTF-8", tab, 3, { text: "caf\uFFFD", lossy: true, mtime: 200 }, false, "rebuild"],
    ["a read-only tab whose file became UTF-8", { ...tab, lossy: true }, 3, file, false, "rebuild"],
    ["back in its space, a file written while away", tab, 3, file, true, "apply"],
    ["back in its space, an unsaved tab whose file was written while away", { ...tab, dirty: true }, 3, file, true, "conflict"],
    ["back in its space, an unsaved tab whose file is untouched", { ...tab, dirty: true }, 3, same, true, "keep"],
    ["an unsaved tab whose file was made again with the text it began from", { ...tab, dirty: true, disk: "new" }, 3, file, false, "same"],
    ["an unsaved tab whose file came back with other text", { ...tab, dirty: true, disk: "old" }, 3, file, false, "conflict"],
    ["a watched write that kept the disk time", tab, 3, same, false, "apply"],
  ] as const)("%s", (_, t, read, f, back, outcome) => {
    expect(read_outcome(t, read, f, back)).toBe(outcome);
  });
});

describe("editors' temporary files", () => {
  it.each([
    ["gone within a second", 900, []],
    ["gone after a second", 1000, [{ path: "sedAb12Cd", kind: "remove", at: 1001 }]],
  ] as const)("a file made and %s", (_, after, left) => {
    const list = merge_edited([], [{ path: "sedAb12Cd", kind: "create" }], 1);
    expect(merge_edited(list, [{ path: "sedAb12Cd", kind: "remove" }], 1 + after)).toEqual(left);
  });
});

describe("line endings and names", () => {
  it.each([
    ["a\r\nb\r\n", "\r\n"],
    ["a\nb\n", "\n"],
    ["one line", "\n"],
    ["a\r\nb\r\nc\n", "\r\n"],
    ["a\nb\nc\r\n", "\n"],
    ["a\rb\r", "\r"],
  ])("%j breaks lines with %j", (text, brk) => {
    expect(line_break(text)).toBe(brk);
  });

  it.each(["\r\n", "\n"] as const)("a file with %j lines is saved with only the typed change", (brk) => {
    const disk = ["first", "second", "third", ""].join(brk) + "mixed\nend";
    const { state } = editor(disk, brk);
    const typed = state.update({ changes: { from: 5, insert: "!" } }).state;
    expect(typed.sliceDoc()).toBe(disk.slice(0, 5) + "!" + disk.slice(5));
    const enter = typed.update(typed.replaceSelection(typed.lineBreak)).state;
    expect(enter.sliceDoc()).toBe(brk + disk.slice(0, 5) + "!" + disk.slice(5));
    const agent = disk.replace("second", "2nd") + `${brk}more`;
    const applied = disk_transaction(enter, brk + agent.slice(0, 5) + "!" + agent.slice(5))!.state;
    expect(applied.sliceDoc()).toBe(brk + agent.slice(0, 5) + "!" + agent.slice(5));
  });

  it.each(["\r\n", "\n"] as const)("text pasted into a file with %j lines takes its line break", (brk) => {
    const { state } = editor(`a${brk}b${brk}`, brk);
    const pasted = state.facet(EditorView.clipboardInputFilter).reduce((text, filter) => filter(text, state), "x\ny\r\nz\rw");
    expect(pasted).toBe(["x", "y", "z", "w"].join(brk));
  });

  it("keeps a backslash in a git mark's path", () => {
    expect(git_marks([{ path: "odd\\name.txt", status: "??" }, { path: "src/a.ts", status: " M" }])).toEqual(
      new Map([
        ["odd\\name.txt", "?"],
        ["src/a.ts", "M"],
      ]),
    );
  });
});

describe("tree listing after changes", () => {
  const listings: Record<string, { name: string }[]> = { "": [{ name: "src" }, { name: "a.txt" }], src: [{ name: "app.ts" }] };
  it.each([
    ["a file written", [{ path: "a.txt", kind: "write" }], ["", "src"], []],
    ["a top-level file made", [{ path: "b.txt", kind: "create" }], [""], [""]],
    ["a new folder with a file", [{ path: "newdir/inner/f.txt", kind: "create" }], [""], [""]],
    ["a new folder inside an open one", [{ path: "src/feature/new.ts", kind: "create" }], ["", "src"], ["src"]],
    ["the same, src closed", [{ path: "src/feature/new.ts", kind: "create" }], [""], []],
    ["a file removed", [{ path: "src/app.ts", kind: "remove" }], ["", "src"], ["src"]],
  ] as const)("%s", (_, changes, expanded, relist) => {
    expect(folders_to_relist([...changes], (f) => listings[f], new Set(expanded))).toEqual(relist);
  });
});

describe("save guard", () => {
  it.each([
    [{ ok: true as const, mtime: 42 }, { kind: "saved", mtime: 42 }],
    [{ ok: false as const, error: "changed-on-disk" }, { kind: "ask-overwrite" }],
    [{ ok: false as const, error: "Couldn't save a.ts: denied" }, { kind: "toast", text: "Couldn't save a.ts: denied" }],
  ])("%j → %j", (result, outcome) => {
    expect(save_outcome(result)).toEqual(outcome);
  });

  it.each([
    [{ text: "x", size: 1, binary: false }, undefined],
    [{ text: null, size: 6 * 1024 * 1024, binary: false }, "Too large to open (6.0 MB)"],
    [{ text: "", size: 10, binary: true }, "Binary file"],
  ])("note of %j is %j", (file, note) => {
    expect(file_note(file)).toBe(note);
  });
});

describe("texts and sizes", () => {
  it.each([
    ["main.ts", "TypeScript"],
    ["Dockerfile", "Plain text"],
    [".gitignore", "GITIGNORE"],
    ["x.KT", "Kotlin"],
    ["notes.txt", "TXT"],
  ])("%s reads %s", (name, lang) => {
    expect(language_name(name)).toBe(lang);
  });

  it.each([
    [0, "now"],
    [4400, "now"],
    [30_000, "30s"],
    [125_000, "2m"],
    [7_300_000, "2h"],
    [-3000, "now"],
  ])("age of %i ms is %s", (ms, text) => {
    expect(age_text(1_000_000 - ms, 1_000_000)).toBe(text);
  });

  it.each([
    [720, 1000, 5000, 1600, 380],
    [720, 1000, -5000, 1600, 1180],
    [720, 1000, 900, 1600, 820],
  ])("width from %i dragged %i→%i in a %i px window is %i", (start, sx, x, w, width) => {
    expect(clamp_width(start, sx, x, w)).toBe(width);
  });
});
