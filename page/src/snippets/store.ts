// Saved prompts: the store "snippets", five shipped ones until the user
// changes the list.
import { host_api } from "../host/host_api";
import { new_id } from "../layout/ids";
import { getState, setState } from "../state/app_state";
import type { Snippet } from "../state/types";
import { schedule_snippets_save } from "../stores/savers";

export { flush_snippets } from "../stores/savers";

export const DEFAULT_SNIPPETS: readonly Snippet[] = [
  {
    id: "review",
    name: "Review my changes",
    text: "Review the uncommitted changes in this repository. List real bugs, risky edits and missing tests, most important first. Don't change any files.",
  },
  { id: "tests", name: "Write tests", text: "Write focused tests for the code you just changed. Follow the existing test style and run them." },
  { id: "explain", name: "Explain this error", text: "Explain what caused the last error in plain language, then fix it with the smallest safe change." },
  { id: "commit", name: "Commit message", text: "Write a concise conventional commit message for the current changes. Don't commit." },
  { id: "plan", name: "Plan before coding", text: "Before writing any code, give me a short step-by-step plan for this task and wait for my go-ahead." },
];

function read_item(raw: unknown): Snippet | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.text !== "string") return null;
  const name = typeof r.name === "string" ? r.name.trim() : "";
  return { id: typeof r.id === "string" && r.id !== "" ? r.id : new_id(), name: name || r.text.slice(0, 40), text: r.text };
}

// The items of a stored document. Documents written before the store had a
// version held the bare list; entries without text are dropped.
export function snippets_from_doc(doc: unknown): Snippet[] {
  const list = Array.isArray(doc) ? doc : typeof doc === "object" && doc !== null ? (doc as { items?: unknown }).items : undefined;
  if (!Array.isArray(list)) return DEFAULT_SNIPPETS.map((s) => ({ ...s }));
  return list.map(read_item).filter((s): s is Snippet => s !== null);
}

export async function load_snippets(): Promise<void> {
  const doc = await host_api.loadJson("snippets");
  setState({ snippets: snippets_from_doc(doc) });
}

export function add_snippet(name: string, text: string): Snippet {
  const snippet: Snippet = { id: new_id(), name: name.trim(), text };
  setState({ snippets: [...getState().snippets, snippet] });
  schedule_snippets_save();
  return snippet;
}

export function remove_snippet(id: string): void {
  setState({ snippets: getState().snippets.filter((s) => s.id !== id) });
  schedule_snippets_save();
}
