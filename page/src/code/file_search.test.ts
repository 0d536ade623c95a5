import { describe, expect, it } from "vitest";
import { fuzzy_score } from "../ui/fuzzy";
import { FileSearch, QUICK_MAX, type Ranked } from "./file_search";

// Go to file's rule, ranked in one piece: best score first, ties in the
// host's order, the first QUICK_MAX.
function reference(files: string[], query: string): string[] {
  if (query === "") return files.slice(0, QUICK_MAX);
  return files
    .map((p, i) => ({ p, i, s: fuzzy_score(query, p) }))
    .filter((x) => x.s >= 0)
    .sort((a, b) => b.s - a.s || a.i - b.i)
    .slice(0, QUICK_MAX)
    .map((x) => x.p);
}

// A clock that moves a millisecond at each look, and slices run when asked.
function test_clock() {
  let t = 0;
  const waiting: (() => void)[] = [];
  return {
    now: () => t++,
    later: (run: () => void) => void waiting.push(run),
    run_all() {
      while (waiting.length) waiting.shift()!();
    },
    get waiting() {
      return waiting.length;
    },
  };
}

function ranked(search: FileSearch, query: string, clock: ReturnType<typeof test_clock>): Ranked {
  let answer: Ranked | null = null;
  search.rank(query, (r) => (answer = r));
  clock.run_all();
  return answer!;
}

describe("Go to file's ranking", () => {
  it.each([
    ["contained before scattered, nearer the start first", "abc", ["src/abc.ts", "lib/abc.ts", "a_b_c"]],
    ["no query: the host's order", "", ["a_b_c", "src/abc.ts", "zzz", "lib/abc.ts"]],
    ["nothing matches", "qq", []],
    ["case ignored", "ABC", ["src/abc.ts", "lib/abc.ts", "a_b_c"]],
  ])("%s", (_, query, expected) => {
    const clock = test_clock();
    expect(ranked(new FileSearch(["a_b_c", "src/abc.ts", "zzz", "lib/abc.ts"], clock), query, clock).paths).toEqual(expected);
  });

  // Queries typed a key at a time look only at what the last one matched;
  // one that does not add to it looks at everything again.
  it("gives the one-piece ranking for every query of a typed sequence over 5,000 files", () => {
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
    const word = () => Array.from({ length: 3 + (next() % 6) }, () => "abcdefgh._"[next() % 10]).join("");
    const files = Array.from({ length: 5000 }, () => `${word()}/${word()}/${word()}.ts`);
    const clock = test_clock();
    const search = new FileSearch(files, clock);
    for (const query of ["a", "ab", "abc", "abc.", "ab", "b", "bE", "bEh", "", "h_", "h_a"]) {
      expect(ranked(search, query, clock).paths, query).toEqual(reference(files, query));
    }
  });

  it("keeps the host's order among equal scores and shows at most 60", () => {
    const files = Array.from({ length: 200 }, (_, i) => `dir${String(i).padStart(3, "0")}/same.ts`);
    const clock = test_clock();
    expect(ranked(new FileSearch(files, clock), "same.ts", clock).paths).toEqual(files.slice(0, QUICK_MAX));
  });

  it("ranks in slices, and a newer query drops the unfinished one", () => {
    const files = Array.from({ length: 20000 }, (_, i) => `src/f${i}.ts`);
    const clock = test_clock();
    const search = new FileSearch(files, clock);
    const answers: Ranked[] = [];
    search.rank("f1", (r) => answers.push(r));
    expect(answers).toEqual([]);
    expect(clock.waiting).toBe(1);
    search.rank("f19", (r) => answers.push(r));
    clock.run_all();
    expect(answers.map((a) => a.query)).toEqual(["f19"]);
    expect(answers[0].paths).toEqual(reference(files, "f19"));
  });
});
