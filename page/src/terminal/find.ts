// Find in a terminal's text.
import { records } from "./records";

const FIND_DECORATIONS = {
  matchBackground: "#5e9eff40",
  matchBorder: "#5e9eff80",
  matchOverviewRuler: "#5e9eff",
  activeMatchBackground: "#f5a52499",
  activeMatchBorder: "#f5a524",
  activeMatchColorOverviewRuler: "#f5a524",
};

// --- Find ---

export function find_in_terminal(paneId: string, text: string, backwards: boolean): boolean {
  const rec = records.get(paneId);
  if (!rec) return false;
  const opts = { caseSensitive: false, decorations: FIND_DECORATIONS };
  return backwards ? rec.search.findPrevious(text, opts) : rec.search.findNext(text, opts);
}

export function clear_find(paneId: string): void {
  records.get(paneId)?.search.clearDecorations();
}

export function on_find_results(paneId: string, cb: (index: number, count: number) => void): () => void {
  const rec = records.get(paneId);
  if (!rec) return () => {};
  rec.findListeners.add(cb);
  return () => rec.findListeners.delete(cb);
}
