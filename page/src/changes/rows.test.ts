import { describe, expect, it } from "vitest";
import {
  checkpoint_meta,
  diff_class,
  diff_layout,
  diff_rows,
  diff_window,
  DIFF_ROW_HEIGHT,
  HUNK_GAP,
  editor_file,
  restore_description,
  row_counts,
  row_tooltip,
  secret_heading,
  split_path,
  status_label,
  status_letter,
  summary,
  diff_name,
  type Change,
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

  it.each([
    ["a trailing line break", "a\nb\n", ["a", "b", ""]],
    ["an empty text", "", [""]],
    ["blank lines", "\n\n", ["", "", ""]],
  ])("splits on line breaks: %s", (_, text, lines) => {
    expect(diff_rows(text).map((r) => r.text)).toEqual(lines);
  });

  it("counts the lines past the limit of a big diff, an empty last line included", () => {
    const text = "@@ -1 +1 @@\n" + "+x\n".repeat(200_000);
    const rows = diff_rows(text);
    expect(rows).toHaveLength(3001);
    expect(rows[3000].text).toBe("… 197002 more lines. Use “Copy diff” or open the file to see the rest.");
  });

  it.each([
    ["a one-line file of a megabyte", "+" + "x".repeat(1 << 20), 2000, (1 << 20) + 1 - 2000],
    ["a line at the limit", "-" + "y".repeat(1999), 2000, undefined],
    ["a surrogate pair at the cut", "+" + "z".repeat(1998) + "😀" + "z", 1999, 3],
  ])("draws at most 2000 characters of a line: %s", (_, line, drawn, more) => {
    const [row] = diff_rows(line);
    expect(row.text).toBe(line.slice(0, drawn));
    expect(row.more).toBe(more);
    expect(row.cls).toBe(diff_class(line));
  });
});

describe("diff rows drawn", () => {
  const rows = diff_rows(["diff --git a/x b/x", "@@ -1 +1 @@", "-a", "+b\tc", "@@ -9 +9 @@", " d"].join("\n"));
  const layout = diff_layout(rows);

  it("places hunk headers below a gap and measures the widest row", () => {
    const h = DIFF_ROW_HEIGHT;
    const want = [0, h, 2 * h + HUNK_GAP, 3 * h + HUNK_GAP, 4 * h + HUNK_GAP, 5 * h + 2 * HUNK_GAP, 6 * h + 2 * HUNK_GAP];
    expect(layout.starts).toHaveLength(want.length);
    want.forEach((y, i) => expect(layout.starts[i]).toBeCloseTo(y, 6));
    expect(layout.columns).toBe("diff --git a/x b/x".length);
    expect(diff_layout(diff_rows("+" + "x".repeat(5000))).columns).toBe(2000 + " … 3001 more characters. Use “Copy diff” or open the file to see the rest.".length);
  });

  it.each([
    ["a box taller than the diff", 0, 600, { first: 0, end: 6 }],
    ["a box not measured yet", 0, 0, { first: 0, end: 6 }],
  ])("%s", (_, top, height, range) => {
    expect(diff_window(layout.starts, top, height)).toEqual(range);
  });

  it.each([
    ["the top", 0, { first: 0, end: 81 }],
    ["the middle", 1000 * DIFF_ROW_HEIGHT, { first: 955, end: 1081 }],
    ["the end", 2990 * DIFF_ROW_HEIGHT, { first: 2945, end: 3001 }],
  ])("a box of 36 rows over a 3000-line diff draws a box's height and 8 rows on either side: %s", (_, top, range) => {
    const long = diff_layout(diff_rows("+x\n".repeat(3100)));
    expect(diff_window(long.starts, top, 36.25 * DIFF_ROW_HEIGHT)).toEqual(range);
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

describe("a file's name as git's diff headers write it", () => {
  it.each([
    ["a plain name as it is", "src/app.ts", "src/app.ts"],
    ["blanks and letters of any script as they are", "é t 日.txt", "é t 日.txt"],
    ["a newline quoted and escaped", "new\nline.txt", '"new\\nline.txt"'],
    ["a tab, a quote and a backslash", 'a\tb"c\\d', '"a\\tb\\"c\\\\d"'],
    ["other control characters in octal", "x\x01y\x7f", '"x\\001y\\177"'],
    ["the bell and the other letter escapes", "\x07\b\v\f\r", '"\\a\\b\\v\\f\\r"'],
  ])("%s", (_, path, shown) => {
    expect(diff_name(path)).toBe(shown);
  });
});
