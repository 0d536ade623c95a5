// Go to file's ranking over the folder's files (up to 60,000), in slices
// between frames: best fuzzy score first, ties in the host's order, at most
// QUICK_MAX shown. A query that adds to the last one looks only at what that
// one matched.
import { fuzzy_score_lower } from "../ui/fuzzy";
import { in_slices, type SliceClock, type Sliced } from "../ui/slices";

export const QUICK_MAX = 60;

export interface Ranked {
  query: string;
  paths: string[];
}

export class FileSearch {
  private readonly lower: (string | undefined)[];
  private job: Sliced | null = null;
  // The last query ranked to its end, and the files it matched, in order.
  private last: { q: string; matched: number[] } | null = null;

  constructor(
    readonly files: readonly string[],
    private readonly clock?: SliceClock,
  ) {
    this.lower = new Array(files.length);
  }

  // Ranks for query; shown gets the answer once ranked. A later call, or
  // cancel, drops an unfinished ranking.
  rank(query: string, shown: (r: Ranked) => void): void {
    this.cancel();
    if (query === "") {
      shown({ query, paths: this.files.slice(0, QUICK_MAX) });
      return;
    }
    const q = query.toLowerCase();
    const from = this.last && q.startsWith(this.last.q) ? this.last.matched : null;
    const count = from ? from.length : this.files.length;
    const matched: number[] = [];
    // The best QUICK_MAX so far, best first; among equal scores the earlier file first.
    const best: { i: number; s: number }[] = [];
    this.job = in_slices(
      count,
      (n) => {
        const i = from ? from[n] : n;
        const t = (this.lower[i] ??= this.files[i].toLowerCase());
        const s = fuzzy_score_lower(q, t);
        if (s < 0) return;
        matched.push(i);
        if (best.length === QUICK_MAX && s <= best[QUICK_MAX - 1].s) return;
        let at = best.length;
        while (at > 0 && best[at - 1].s < s) at--;
        best.splice(at, 0, { i, s });
        if (best.length > QUICK_MAX) best.pop();
      },
      () => {
        this.job = null;
        this.last = { q, matched };
        shown({ query, paths: best.map((b) => this.files[b.i]) });
      },
      this.clock,
    );
  }

  cancel(): void {
    this.job?.cancel();
    this.job = null;
  }
}
