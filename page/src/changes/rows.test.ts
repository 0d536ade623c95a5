import { describe, expect, it } from "vitest";
import {
  checkpoint_meta,
  diff_class,
  diff_rows,
  editor_file,
  restore_description,
  row_counts,
  row_tooltip,
  secret_heading,
  split_path,
  status_label,
  status_letter,
  summary,
  type Change,
  visible_range,
} from "./rows";

const change = (status: string, added: number | null = null, removed: number | null = null, path = "src/app/main.ts"): Change => ({
  path,
  status,
  added,
  removed,
});

describe("diff rows", () => {
  it.each([
    ["+++ b/x.ts", "meta"],
    ["--- a/x.ts", "meta"],
    ["+++added three plus", "meta"],
    ["---removed three minus", "meta"],
    ["diff --git a/x b/x", "meta"],
    ["index 1234..5678 100644", "meta"],
    ["+new line", "added"],
    ["-old line", "removed"],
    ["@@ -1,3 +1,4 @@", "hunk"],
    [" context", "plain"],
    ["", "plain"],
    ["diffuse", "plain"],
  ])("%j is %s", (line, cls) => {
    expect(diff_class(line)).toBe(cls);
  });

  it("keeps 3000 lines of a 3500-line diff and counts the rest", () => {
    const text = Array.from({ length: 3500 }, (_, i) => `+line ${i}`).join("\n");
    const rows = diff_rows(text);
    expect(rows).toHaveLength(3001);
    expect(rows[2999].text).toBe("+line 2999");
    expect(rows[3000]).toEqual({ text: "… 500 more lines. Use “Copy diff” or open the file to see the rest.", cls: "notice" });
  });

  it("renders exactly 3000 lines without a notice", () => {
    expect(diff_rows(Array(3000).fill("x").join("\n"))).toHaveLength(3000);
  });
});

describe("change rows", () => {
  it.each([
    // status, letter, label, tooltip label
    ["M", "M", "Modified", "Modified"],
    ["MM", "M", "Modified", "Modified"],
    ["??", "N", "Untracked", "Untracked"],
    ["A", "A", "Added", "Added"],
    ["D", "D", "Deleted", "Deleted"],
    ["R", "R", "Renamed", "Renamed"],
    ["UU", "U", "Conflict", "Conflict"],
    ["C", "C", "Copied", "Copied"],
    ["T", "T", "", "T"],
  ])("status %s shows %s, label %j", (status, letter, label, tip) => {
    expect(status_letter(status)).toBe(letter);
    expect(status_label(status)).toBe(label);
    expect(row_tooltip(change(status))).toBe(`${tip} · src/app/main.ts`);
  });

  it.each([
    [change("M", 3, 1), { added: 3, removed: 1 }],
    [change("M", 3, null), { added: 3, removed: 0 }],
    [change("??"), null],
    [change("M"), null],
  ])("counts of %j", (c, counts) => {
    expect(row_counts(c)).toEqual(counts);
  });

  it.each([
    ["src/app/main.ts", "main.ts", "src/app"],
    ["README.md", "README.md", ""],
    ["vendor/lib/", "lib", "vendor"],
    ["scratch/", "scratch", ""],
  ])("splits %s", (path, name, folder) => {
    expect(split_path(path)).toEqual({ name, folder });
  });

  it("summarises files and sums, null counted as 0", () => {
    expect(summary([change("M", 3, 1), change("??"), change("D", null, 7)])).toEqual({
      files: "3 files changed",
      added: 3,
      removed: 8,
      showCounts: true,
    });
    expect(summary([change("??")])).toEqual({ files: "1 file changed", added: 0, removed: 0, showCounts: false });
  });

  it.each([
    [1, "Possible secret in these changes"],
    [2, "2 possible secrets in these changes"],
    [7, "7 possible secrets in these changes"],
  ])("%i findings head the warning %j", (n, text) => {
    expect(secret_heading(n)).toBe(text);
  });

  it("joins the repository root and the listed path for the editor", () => {
    expect(editor_file("/tmp/repo", "x.ts")).toBe("/tmp/repo/x.ts");
    expect(editor_file("/tmp/repo//", "src/app/b.ts")).toBe("/tmp/repo/src/app/b.ts");
    expect(editor_file("/tmp/repo", "odd\\name.txt")).toBe("/tmp/repo/odd\\name.txt");
  });
});

describe("checkpoint rows", () => {
  const now = 1_000_000_000_000;
  const cp = { id: "refs/x", sha: "0123456789abcdef", label: "L", at: now - 120_000 };
  it.each([
    [undefined, "2m ago · 0123456"],
    [{ files: 0, added: 0, removed: 0 }, "2m ago · 0123456 · matches now"],
    [{ files: 1, added: 2, removed: 0 }, "2m ago · 0123456 · 1 file differ +2 −0"],
    [{ files: 3, added: 5, removed: 4 }, "2m ago · 0123456 · 3 files differ +5 −4"],
  ])("stat %j gives %j", (stat, text) => {
    expect(checkpoint_meta(cp, stat, now)).toBe(text);
  });

  it.each([
    [0, "Undo with the “Before restore” checkpoint."],
    [1, "1 newer file was kept. Undo with the “Before restore” checkpoint."],
    [3, "3 newer files were kept. Undo with the “Before restore” checkpoint."],
  ])("restore keeping %i files", (n, text) => {
    expect(restore_description(n)).toBe(text);
  });

  it.each([
    [0, 1, "1 newer file was in the way and was removed. Undo with the “Before restore” checkpoint."],
    [2, 3, "2 newer files were kept. 3 newer files were in the way and were removed. Undo with the “Before restore” checkpoint."],
  ])("restore keeping %i files and removing %i", (kept, removed, text) => {
    expect(restore_description(kept, removed)).toBe(text);
  });
});

describe("rows drawn of a long change list", () => {
  it.each([
    ["the top of 20,000 rows in a 560 px list", 0, 560, 28, 20000, { first: 0, end: 28 }],
    ["scrolled to row 1000", 28000, 560, 28, 20000, { first: 992, end: 1028 }],
    ["scrolled past the end", 600000, 560, 28, 20000, { first: 20000, end: 20000 }],
    ["a list shorter than its box", 0, 560, 28, 3, { first: 0, end: 3 }],
    ["a box not measured yet", 0, 0, 24, 600, { first: 0, end: 8 }],
  ])("%s", (_, top, height, row, count, range) => {
    expect(visible_range(top, height, row, count)).toEqual(range);
  });
});
