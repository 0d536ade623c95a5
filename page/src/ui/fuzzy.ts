// Rank of a text for a typed query, -1 when the query's characters do not all
// occur in order. A contiguous match always outranks a scattered one.
export function fuzzy_score(query: string, text: string): number {
  if (query === "") return 1;
  return fuzzy_score_lower(query.toLowerCase(), text.toLowerCase());
}

// As fuzzy_score, for a query and text already in lower case (a long list
// lower-cases each text once rather than at every key).
export function fuzzy_score_lower(q: string, t: string): number {
  if (q === "") return 1;
  const at = t.indexOf(q);
  if (at >= 0) return 1000 - 2 * at - 0.1 * (t.length - q.length);
  let p = 0;
  let streak = 0;
  let score = 0;
  for (const ch of q) {
    const k = t.indexOf(ch, p);
    if (k < 0) return -1;
    streak = k === p ? streak + 1 : 0;
    score += 10 + 5 * streak - (k - p);
    p = k + ch.length;
  }
  return score;
}
