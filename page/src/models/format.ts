// How model sizes, context windows and prices read in the Models views.
import type { OllamaModel, OpenRouterModel } from "../host/types";

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;

export function model_size(bytes: number): string {
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  return `${Math.round(bytes / MIB)} MB`;
}

export function context_text(tokens: number | null | undefined): string {
  if (!tokens) return "—";
  if (tokens >= 1_000_000) {
    const m = tokens / 1_000_000;
    return `${Number.isInteger(m) ? m : m.toFixed(1)}M`;
  }
  return `${Math.round(tokens / 1000)}K`;
}

export function price_text(price: number | null | undefined): string {
  if (price === null || price === undefined) return "—";
  if (price === 0) return "Free";
  if (price < 0.01) return "<$0.01";
  if (price < 10) return `$${price.toFixed(2)}`;
  return `$${price.toFixed(0)}`;
}

export function local_model_description(m: OllamaModel): string {
  return [m.params, m.quant, m.size ? model_size(m.size) : "", m.family].filter(Boolean).join(" · ");
}

export const PROVIDER_ORDER = ["anthropic", "openai", "google", "x-ai", "deepseek", "qwen", "moonshotai", "z-ai", "mistralai", "meta-llama"];

function provider_rank(id: string): number {
  const at = PROVIDER_ORDER.indexOf(id.split("/")[0]);
  return at < 0 ? PROVIDER_ORDER.length : at;
}

export function sort_models(models: OpenRouterModel[]): OpenRouterModel[] {
  return [...models].sort((a, b) => provider_rank(a.id) - provider_rank(b.id) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

export const PICKER_EMPTY_ROWS = 200;
export const PICKER_MATCH_ROWS = 120;

export function filter_models(sorted: OpenRouterModel[], query: string, score: (q: string, t: string) => number): OpenRouterModel[] {
  if (query === "") return sorted.slice(0, PICKER_EMPTY_ROWS);
  return sorted
    .map((m, order) => ({ m, order, s: score(query, `${m.id} ${m.name}`) }))
    .filter((r) => r.s >= 0)
    .sort((a, b) => b.s - a.s || a.order - b.order)
    .slice(0, PICKER_MATCH_ROWS)
    .map((r) => r.m);
}

export const PULL_NAME = /^[\w./:-]+$/;

export const SUGGESTED_MODELS: { name: string; note: string }[] = [
  { name: "qwen3-coder:30b", note: "Best all-round coder · ~19 GB" },
  { name: "gpt-oss:20b", note: "OpenAI's open model · ~14 GB" },
  { name: "devstral:24b", note: "Mistral's agentic coder · ~14 GB" },
  { name: "qwen2.5-coder:7b", note: "Light, for 8 GB GPUs · ~5 GB" },
];
