import { describe, expect, it } from "vitest";
import {
  format_bytes,
  format_mib,
  format_percent,
  format_tokens,
  keep_samples,
  load_mark,
  memory_bars,
  pane_label,
  part_of,
  process_name,
  split_parts,
  usage_tooltip,
  type UsageGroup,
  type UsageProc,
} from "./format";
import { sparkline, status_items, table_columns } from "./layout";
import type { AppState, Pane } from "../state/types";

describe("format_tokens", () => {
  it.each([
    [0, "0"],
    [950, "950"],
    [999, "999"],
    [1000, "1k"],
    [1500, "1.5k"],
    [1949, "1.9k"],
    [1950, "2k"],
    [9949, "9.9k"],
    [9999, "10k"],
    [12345, "12k"],
    [12855, "13k"],
    [999_400, "999k"],
    [999_999, "1M"],
    [2_500_000, "2.5M"],
    [2_460_000, "2.5M"],
    [12_345_678, "12M"],
    [12_855_000, "13M"],
    [999_600_000, "1B"],
    [1_500_000_000, "1.5B"],
    [25_000_000_000, "25B"],
  ])("%d → %s", (n, text) => expect(format_tokens(n)).toBe(text));
});

describe("usage_tooltip", () => {
  const sentence = "12,345 tokens in this conversation (678 written by the agent, the rest read, mostly from cache)";
  it("has only the tokens sentence without a plan", () => {
    expect(usage_tooltip({ tokens: 12345, output: 678 }, "en-US")).toBe(sentence);
  });
  it("adds the plan share and its reset time", () => {
    const at = new Date(2026, 0, 5, 14, 7).getTime();
    const text = usage_tooltip({ tokens: 12345, output: 678, planPercent: 41.6, planResetsAt: at }, "en-US");
    expect(text.startsWith(`${sentence} · Plan: 42% used · resets `)).toBe(true);
    expect(text).toMatch(/Mon.*2:07/);
  });
  it("leaves the reset out when only the share is known", () => {
    expect(usage_tooltip({ tokens: 5, output: 1, planPercent: 3 }, "en-US")).toMatch(/Plan: 3% used$/);
  });
});

describe("figures", () => {
  it.each([
    [0, "0 MB"],
    [5.4 * 1024 ** 2, "5 MB"],
    [1023 * 1024 ** 2, "1023 MB"],
    [1.25 * 1024 ** 3, "1.3 GB"],
    [9.94 * 1024 ** 3, "9.9 GB"],
    [12.6 * 1024 ** 3, "13 GB"],
  ])("bytes %d → %s", (n, text) => expect(format_bytes(n)).toBe(text));
  it.each([
    [0, "0.0%"],
    [9.94, "9.9%"],
    [10, "10%"],
    [55.5, "56%"],
  ])("percent %d → %s", (n, text) => expect(format_percent(n)).toBe(text));
  it.each([
    [0, "<1 MB"],
    [1, "1 MB"],
    [1023, "1023 MB"],
    [1536, "1.5 GB"],
  ])("MiB %d → %s", (n, text) => expect(format_mib(n)).toBe(text));
  it.each([
    [0, 0, "● light load", "success"],
    [14.9, 10, "● light load", "success"],
    [15, 0, "● busy", "warning"],
    [39.9, 0, "● busy", "warning"],
    [40, 0, "● heavy load", "danger"],
    // A busy machine with Corvane itself idle is light load for Corvane.
    [2, 100, "● light load", "success"],
    [2, 20, "● light load", "success"],
    [45, 5, "● heavy load", "danger"],
  ])("load at %d%% with the machine at %d%% is %s", (cpu, system, text, tone) =>
    expect(load_mark({ corvaneCpu: cpu, systemCpu: system })).toEqual({ text, tone }),
  );
});

const proc = (name: string, ptyId: number | null = null): UsageProc => ({ pid: 1, name, cpu: 0, mem: 0, threads: 1, ptyId });

describe("part_of", () => {
  const labels = new Map([[7, "Claude Code: fix the tests"]]);
  it.each([
    [proc("node", 7), "Claude Code: fix the tests"],
    [proc("bash", 9), "Pane 9"],
    [proc("MsEdgeWebView2.exe"), "Interface"],
    [proc("WebKitWebProcess"), "Interface"],
    [proc("conhost.exe"), "Console host"],
    [proc("OpenConsole.exe"), "Console host"],
    [proc("corvane"), "Corvane"],
  ])("%o → %s", (p, text) => expect(part_of(p, labels)).toBe(text));
  it.each([
    ["pwsh.exe", "pwsh"],
    ["NODE.EXE", "NODE"],
    ["bash", "bash"],
    ["my.exe.tool", "my.exe.tool"],
  ])("process name %s → %s", (name, text) => expect(process_name(name)).toBe(text));
});

describe("groups", () => {
  const MiB = 1024 ** 2;
  const groups: UsageGroup[] = [
    { kind: "app", ptyId: null, cpu: 2, mem: 80 * MiB, procs: 1 },
    { kind: "pane", ptyId: 3, cpu: 30, mem: 300 * MiB, procs: 2 },
    { kind: "ui", ptyId: null, cpu: 5, mem: 200 * MiB, procs: 3 },
    { kind: "pane", ptyId: 4, cpu: 1, mem: 0.4 * MiB, procs: 1 },
    { kind: "hosts", ptyId: null, cpu: 0, mem: 2048 * MiB, procs: 1 },
  ];
  it("splits the program's own part from the panes'", () => {
    expect(split_parts(groups)).toEqual({ own: { cpu: 7, mem: 2328 * MiB }, panes: { cpu: 31, mem: 300.4 * MiB } });
  });
  it("bars memory largest first with each part's label", () => {
    expect(memory_bars(groups, new Map([[3, "bash"]]))).toEqual([
      { label: "Console hosts", value: 2048, pane: false },
      { label: "bash", value: 300, pane: true },
      { label: "Interface", value: 200, pane: false },
      { label: "Corvane app", value: 80, pane: false },
      { label: "Pane 4", value: 0, pane: true },
    ]);
  });
  it("keeps the newest 60 samples", () => {
    let kept: number[] = [];
    for (let i = 0; i < 90; i++) kept = keep_samples(kept, i);
    expect(kept).toHaveLength(60);
    expect(kept[0]).toBe(30);
    expect(kept[59]).toBe(89);
  });
});

describe("pane labels", () => {
  const state = {
    profiles: {
      shells: [
        { id: "ps", name: "Windows PowerShell", kind: "", program: "", args: [] },
        { id: "bash", name: "Bash", kind: "", program: "", args: [] },
      ],
      agents: [{ id: "claude", name: "Claude Code", command: "claude", installed: true }],
    },
  } as unknown as AppState;
  const pane = (p: Partial<Pane>) => ({ title: "", profileId: "bash", ...p }) as Pane;
  it.each([
    [{ agentId: "claude", title: "✻ Fix the login form" }, "Claude Code: Fix the login form"],
    [{ agentId: "claude", title: "" }, "Claude Code"],
    [{ agentId: "codex", title: "  " }, "codex"],
    [{ profileId: "ps", title: "ignored" }, "PowerShell"],
    [{ profileId: "bash" }, "Bash"],
    [{ profileId: "gone" }, "Terminal"],
    [{ agentId: "claude", title: "x".repeat(80) }, `Claude Code: ${"x".repeat(27)}`],
  ])("%o → %s", (p, label) => expect(pane_label(state, pane(p))).toBe(label));
});

describe("dashboard layout", () => {
  it.each([
    [[5], 10, "██"],
    [[0, 0, 0], 10, "▁▁▁"],
    [[1, 2, 3, 4], 2, "▆█"],
    [[0, 7], 10, "▁█"],
  ])("sparkline of %o in %d columns", (values, width, text) => expect(sparkline(values, width)).toBe(text));
  it("drops the status items cores first, then processes, then live", () => {
    const full = status_items(200, "12 processes · 40 threads", "8 cores", "live · 10:00:00", 30);
    expect(Object.keys(full)).toEqual(["procs", "cores", "live"]);
    expect(Object.keys(status_items(75, "12 processes · 40 threads", "8 cores", "live · 10:00:00", 30))).toEqual(["procs", "live"]);
    expect(Object.keys(status_items(50, "12 processes · 40 threads", "8 cores", "live · 10:00:00", 30))).toEqual(["live"]);
    expect(Object.keys(status_items(35, "12 processes · 40 threads", "8 cores", "live · 10:00:00", 30))).toEqual([]);
  });
  it.each([
    [50, { part: true, cpu: true, mem: true }],
    [35, { part: true, cpu: true, mem: false }],
    [25, { part: false, cpu: true, mem: false }],
    [10, { part: false, cpu: false, mem: false }],
  ])("table at %d columns", (w, cols) => expect(table_columns(w)).toEqual(cols));
});
