// Figures and labels of the usage dashboard and the agents' token counts.
import type { AppState, Pane } from "../state/types";
import type { PaneUsage } from "../state/layout_types";
import { agent_name, shell_profile } from "../state/actions";
import { strip_title_marks } from "../status/labels";

export interface UsageGroup {
  kind: "pane" | "ui" | "hosts" | "app";
  ptyId: number | null;
  cpu: number;
  mem: number;
  procs: number;
}

export interface UsageProc {
  pid: number;
  name: string;
  cpu: number;
  mem: number;
  threads: number;
  ptyId: number | null;
}

export interface UsageSnapshot {
  cpuCount: number;
  systemCpu: number;
  systemMemUsed: number;
  systemMemTotal: number;
  corvaneCpu: number;
  corvaneMem: number;
  procs: number;
  threads: number;
  groups: UsageGroup[];
  top: UsageProc[];
}

export type { PaneUsage };

export const SAMPLES_KEPT = 60;
export const LABEL_LENGTH = 40;
export const TOP_ROWS = 8;
export const HOT_CPU = 10;

const TOKEN_UNITS: [number, string][] = [
  [1_000, "k"],
  [1_000_000, "M"],
  [1_000_000_000, "B"],
];

// Rounded to the nearest shown digit; a value that rounds up to 1000 of a
// unit is shown in the next one (999,999 → 1M, not 1000k).
export function format_tokens(n: number): string {
  if (n < 1000) return String(n);
  for (let i = 0; i < TOKEN_UNITS.length; i++) {
    const [size, mark] = TOKEN_UNITS[i];
    const last = i === TOKEN_UNITS.length - 1;
    const v = n / size;
    const shown = v < 10 || last ? Math.round(v * 10) / 10 : Math.round(v);
    if (shown < 1000 || last) return `${shown}${mark}`;
  }
  return String(n);
}

export function usage_tooltip(u: PaneUsage, locale?: string): string {
  const num = (n: number) => n.toLocaleString(locale);
  let text = `${num(u.tokens)} tokens in this conversation (${num(u.output)} written by the agent, the rest read, mostly from cache)`;
  if (u.planPercent !== undefined) {
    text += ` · Plan: ${Math.round(u.planPercent)}% used`;
    if (u.planResetsAt !== undefined) {
      const at = new Date(u.planResetsAt).toLocaleString(locale, { weekday: "short", hour: "numeric", minute: "2-digit" });
      text += ` · resets ${at}`;
    }
  }
  return text;
}

// The host's answer as a pane's usage: null fields left out.
export function pane_usage_of(a: Record<string, unknown>): PaneUsage {
  const u: PaneUsage = { tokens: Number(a.tokens ?? 0), output: Number(a.output ?? 0) };
  if (typeof a.planPercent === "number") u.planPercent = a.planPercent;
  if (typeof a.planResetsAt === "number") u.planResetsAt = a.planResetsAt;
  return u;
}

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;

export function format_bytes(n: number): string {
  if (n >= GIB) {
    const g = n / GIB;
    return `${g < 10 ? g.toFixed(1) : Math.round(g)} GB`;
  }
  return `${Math.round(n / MIB)} MB`;
}

export function format_percent(p: number): string {
  return `${p < 10 ? p.toFixed(1) : Math.round(p)}%`;
}

export type LoadTone = "success" | "warning" | "danger";

// Corvane's own load; the machine's is shown on its own card.
export function load_mark(s: Pick<UsageSnapshot, "corvaneCpu" | "systemCpu">): { text: string; tone: LoadTone } {
  const cpu = s.corvaneCpu;
  if (cpu < 15) return { text: "● light load", tone: "success" };
  if (cpu < 40) return { text: "● busy", tone: "warning" };
  return { text: "● heavy load", tone: "danger" };
}

export function split_parts(groups: UsageGroup[]): { own: { cpu: number; mem: number }; panes: { cpu: number; mem: number } } {
  const own = { cpu: 0, mem: 0 };
  const panes = { cpu: 0, mem: 0 };
  for (const g of groups) {
    const into = g.kind === "pane" ? panes : own;
    into.cpu += g.cpu;
    into.mem += g.mem;
  }
  return { own, panes };
}

export function process_name(name: string): string {
  return name.replace(/\.exe$/i, "");
}

export function part_of(p: UsageProc, labels: Map<number, string>): string {
  if (p.ptyId !== null) return labels.get(p.ptyId) ?? `Pane ${p.ptyId}`;
  const n = p.name.toLowerCase();
  if (n.includes("msedgewebview2") || n.includes("webkitwebprocess") || n.includes("webkitnetworkprocess")) return "Interface";
  if (n.includes("conhost") || n.includes("openconsole")) return "Console host";
  return "Corvane";
}

export function group_label(g: UsageGroup, labels: Map<number, string>): string {
  switch (g.kind) {
    case "pane":
      return g.ptyId !== null ? (labels.get(g.ptyId) ?? `Pane ${g.ptyId}`) : "Pane";
    case "app":
      return "Corvane app";
    case "ui":
      return "Interface";
    case "hosts":
      return "Console hosts";
  }
}

export function format_mib(value: number): string {
  if (value >= 1024) return `${(value / 1024).toFixed(1)} GB`;
  if (value < 1) return "<1 MB";
  return `${value} MB`;
}

export function memory_bars(groups: UsageGroup[], labels: Map<number, string>): { label: string; value: number; pane: boolean }[] {
  return [...groups]
    .sort((a, b) => b.mem - a.mem)
    .map((g) => ({ label: group_label(g, labels), value: Math.round(g.mem / MIB), pane: g.kind === "pane" }));
}

export function keep_samples<T>(samples: T[], next: T): T[] {
  const all = [...samples, next];
  return all.length > SAMPLES_KEPT ? all.slice(all.length - SAMPLES_KEPT) : all;
}

export function pane_label(s: AppState, pane: Pane): string {
  const agent = agent_name(s, pane);
  let name = agent;
  if (name === undefined) {
    const shell = shell_profile(s, pane)?.name;
    name = shell === "Windows PowerShell" ? "PowerShell" : shell;
  }
  const task = strip_title_marks(pane.title ?? "");
  const label = agent !== undefined && task !== "" ? `${agent}: ${task}` : name || "Terminal";
  return label.slice(0, LABEL_LENGTH);
}

export function pane_usage_labels_of(s: AppState): Map<number, string> {
  const labels = new Map<number, string>();
  for (const pane of Object.values(s.panes)) if (pane.ptyId !== undefined) labels.set(pane.ptyId, pane_label(s, pane));
  return labels;
}
