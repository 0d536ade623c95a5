import { describe, expect, it } from "vitest";
import { collision_text, edited_files, forget_edits, new_edit_tracker, record_edits } from "./edit_collision";

describe("edited files", () => {
  it.each<[string, string[]]>([
    ["⏺ Update(src/app.ts)", ["src/app.ts"]],
    ["● Write(./notes/plan.md)", ["notes/plan.md"]],
    ["  MultiEdit(lib/a.rs)", ["lib/a.rs"]],
    ["• Edited src/main.py (+3 -1)", ["src/main.py"]],
    ["└ Created docs/guide.md", ["docs/guide.md"]],
    ["✔ WriteFile Writing to config.json", ["config.json"]],
    ["✓ Replace src\\win\\path.cs", ["src/win/path.cs"]],
    ["⏺ Update(../outside.ts)", []],
    ["Edited a.b", ["a.b"]],
    ["Edited ab", []],
    ["I edited src/app.ts yesterday", []],
    ["⏺ Update(src/app.ts)\n● Edit(src/app.ts)", ["src/app.ts"]],
  ])("%j → %j", (text, files) => {
    expect(edited_files(text.split("\n"))).toEqual(files);
  });
});

describe("collisions", () => {
  const MIN = 60_000;
  const exists = () => true;

  it("warns once per pair and file within ten minutes", () => {
    const t = new_edit_tracker();
    const steps: [string, string, number, number][] = [
      // pane, folder, minute, warnings
      ["a", "/repo", 0, 0],
      ["b", "/repo", 1, 1],
      ["a", "/repo", 2, 0],
      ["b", "/repo/", 5, 0],
      ["c", "/repo/sub", 6, 0],
      ["d", "/Repo", 6, 0],
      ["a", "/repo", 12, 1],
    ];
    for (const [pane, folder, minute, warnings] of steps)
      expect(record_edits(t, pane, folder, ["src/app.ts"], minute * MIN, exists), `${pane} at ${minute}`).toHaveLength(warnings);
  });

  it("forgets records older than ten minutes and of closed panes", () => {
    const t = new_edit_tracker();
    record_edits(t, "a", "/repo", ["x.ts"], 0, exists);
    expect(record_edits(t, "b", "/repo", ["x.ts"], 10 * MIN, exists)).toEqual([]);
    record_edits(t, "c", "/repo", ["y.ts"], 0, exists);
    expect(record_edits(t, "d", "/repo", ["y.ts"], MIN, (id) => id !== "c")).toEqual([]);
    forget_edits(t, "b");
    forget_edits(t, "d");
    expect([...t.records.keys()]).toEqual([]);
  });

  it.each([
    ["Codex", "Codex", "Two Codex sessions are both editing src/App.ts"],
    ["Claude Code", "Codex", "Claude Code and Codex are both editing src/App.ts"],
  ])("%s then %s", (other, mine, start) => {
    expect(collision_text(other, mine, "src/App.ts")).toBe(
      `${start} — One may overwrite the other. Start one in its own worktree (New session → in a git worktree) to keep them apart.`,
    );
  });
});
