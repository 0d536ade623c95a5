// The usage dashboard, drawn as text by the terminal renderer.
import { Box, Text, useInput } from "ink";
import { useState } from "react";
import { dashboard_theme as t, gradient_at } from "../ink_term/theme";
import {
  format_bytes,
  format_mib,
  format_percent,
  load_mark,
  memory_bars,
  part_of,
  process_name,
  split_parts,
  HOT_CPU,
  TOP_ROWS,
  type UsageSnapshot,
} from "./format";
import { sparkline, status_items, table_columns, grid_columns } from "./layout";

function Spark({ values, width, color }: { values: number[]; width: number; color?: string }) {
  const cells = sparkline(values, width);
  if (color) return <Text color={color}>{cells}</Text>;
  return (
    <Text>
      {[...cells].map((c, i) => (
        <Text key={i} color={gradient_at(cells.length > 1 ? i / (cells.length - 1) : 0)}>
          {c}
        </Text>
      ))}
    </Text>
  );
}

function Card({ title, width, border, children }: { title: string; width: number; border?: string; children: React.ReactNode }) {
  return (
    <Box flexDirection="column" borderStyle="round" borderColor={border ?? t.border} width={width} paddingX={1}>
      <Text color={t.muted} bold>
        {title}
      </Text>
      {children}
    </Box>
  );
}

function clock(d: Date): string {
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, "0")).join(":");
}

function Status({ s, width }: { s: UsageSnapshot; width: number }) {
  const load = load_mark(s);
  const items = status_items(
    width,
    `${s.procs} processes · ${s.threads} threads`,
    `${s.cpuCount} cores`,
    `live · ${clock(new Date())}`,
    load.text.length + 12,
  );
  return (
    <Box width={width} justifyContent="space-between" backgroundColor={t.surface}>
      <Box gap={2}>
        <Text backgroundColor={t.accent} color="#111215" bold>
          {" CORVANE "}
        </Text>
        <Text color={t[load.tone]} bold>
          {load.text}
        </Text>
        {items.procs && <Text color={t.muted}>{items.procs}</Text>}
        {items.cores && <Text color={t.muted}>{items.cores}</Text>}
      </Box>
      {items.live && <Text color={t.subtle}>{items.live} </Text>}
    </Box>
  );
}

function Busiest({ s, labels, width }: { s: UsageSnapshot; labels: Map<number, string>; width: number }) {
  const rows = s.top.slice(0, TOP_ROWS);
  const [sel, setSel] = useState(0);
  useInput((_input, key) => {
    if (key.upArrow) setSel((i) => Math.max(0, i - 1));
    if (key.downArrow) setSel((i) => Math.min(rows.length - 1, i + 1));
  });
  const inner = width - 4;
  const cols = table_columns(inner);
  const grow = Math.max(6, Math.floor((inner - (cols.cpu ? 7 : 0) - (cols.mem ? 9 : 0)) / (cols.part ? 2 : 1)));
  const cell = (text: string, w: number, right = false) => {
    const cut = text.length > w - 1 ? `${text.slice(0, Math.max(0, w - 2))}…` : text;
    return right ? cut.padStart(w) : cut.padEnd(w);
  };
  return (
    <Box flexDirection="column" borderStyle="round" borderColor={t.borderFocus} width={width} paddingX={1}>
      <Text color={t.muted} bold>
        Busiest processes
      </Text>
      <Text color={t.subtle}>
        {cell("Process", grow)}
        {cols.part && cell("Part of", grow)}
        {cols.cpu && cell("CPU", 7, true)}
        {cols.mem && cell("Memory", 9, true)}
      </Text>
      {rows.map((p, i) => (
        <Text key={p.pid} backgroundColor={i === sel ? t.selection : undefined}>
          <Text color={t.fg}>{cell(process_name(p.name), grow)}</Text>
          {cols.part && <Text color={t.muted}>{cell(part_of(p, labels), grow)}</Text>}
          {cols.cpu && <Text color={p.cpu >= HOT_CPU ? t.warning : t.fg}>{cell(format_percent(p.cpu), 7, true)}</Text>}
          {cols.mem && <Text color={t.fg}>{cell(format_bytes(p.mem), 9, true)}</Text>}
        </Text>
      ))}
    </Box>
  );
}

function MemoryBars({ s, labels, width }: { s: UsageSnapshot; labels: Map<number, string>; width: number }) {
  const bars = memory_bars(s.groups, labels);
  const inner = width - 4;
  const label_w = Math.min(22, Math.floor(inner / 3));
  const bar_w = Math.max(4, inner - label_w - 10);
  const max = Math.max(1, ...bars.map((b) => b.value));
  return (
    <Card title="Memory by part" width={width}>
      {bars.slice(0, TOP_ROWS + 1).map((b, i) => (
        <Text key={i}>
          <Text color={t.muted}>{(b.label.length > label_w - 1 ? `${b.label.slice(0, label_w - 2)}…` : b.label).padEnd(label_w)}</Text>
          <Text color={b.pane ? t.accent : t.info}>{"█".repeat(Math.max(1, Math.round((b.value / max) * bar_w)))}</Text>
          <Text color={t.fg}> {format_mib(b.value)}</Text>
        </Text>
      ))}
    </Card>
  );
}

export function Dashboard({
  samples,
  labels,
  columns,
  rows,
}: {
  samples: UsageSnapshot[];
  labels: Map<number, string>;
  columns: number;
  rows: number;
}) {
  const s = samples[samples.length - 1];
  if (!s)
    return (
      <Box paddingX={1} paddingTop={1}>
        <Text color={t.muted}>Measuring…</Text>
      </Box>
    );
  const width = columns - 2;
  const { own, panes } = split_parts(s.groups);
  const top_cols = grid_columns(width, [60, 100], [1, 2, 4]);
  const card_w = Math.floor((width - (top_cols - 1)) / top_cols);
  const spark_w = card_w - 4;
  const used = s.systemMemTotal > 0 ? s.systemMemUsed / s.systemMemTotal : 0;
  const bar_w = Math.max(4, spark_w - 5);
  const filled = Math.round(used * bar_w);
  const bottom_cols = grid_columns(width, [80], [1, 2]);
  const bottom_w = Math.floor((width - (bottom_cols - 1)) / bottom_cols);
  const hints: [string, string][] = [
    ["esc", "close"],
    ["↑↓", "select a process"],
    ["1s", "refresh"],
  ];
  let hint_len = 0;
  const shown_hints = hints.filter(([k, v]) => (hint_len += k.length + v.length + 4) <= width);
  return (
    <Box flexDirection="column" paddingX={1} paddingTop={1} height={rows} gap={1}>
      <Status s={s} width={width} />
      <Box flexWrap="wrap" columnGap={1} width={width}>
        <Card title="Corvane itself" width={card_w} border={own.cpu >= 40 ? t.danger : undefined}>
          <Text>
            <Text bold color={t.fg}>
              {format_bytes(own.mem)}
            </Text>
            <Text color={t.muted}> {format_percent(own.cpu)} CPU</Text>
          </Text>
          <Spark values={samples.map((x) => split_parts(x.groups).own.cpu)} width={spark_w} />
        </Card>
        <Card title="Agents and shells" width={card_w}>
          <Text>
            <Text bold color={t.fg}>
              {format_bytes(panes.mem)}
            </Text>
            <Text color={t.muted}> {format_percent(panes.cpu)} CPU</Text>
          </Text>
          <Spark values={samples.map((x) => split_parts(x.groups).panes.mem / 1024 ** 2)} width={spark_w} />
        </Card>
        <Card title="System CPU" width={card_w}>
          <Text>
            <Text bold color={t.fg}>
              {format_percent(s.systemCpu)}
            </Text>
            <Text color={t.muted}> of {s.cpuCount} cores</Text>
          </Text>
          <Spark values={samples.map((x) => x.systemCpu)} width={spark_w} color={t.info} />
        </Card>
        <Card title="System memory" width={card_w}>
          <Text>
            <Text bold color={t.fg}>
              {format_bytes(s.systemMemUsed)}
            </Text>
            <Text color={t.muted}> of {format_bytes(s.systemMemTotal)}</Text>
          </Text>
          <Text>
            {Array.from({ length: bar_w }, (_, i) => (
              <Text key={i} color={i < filled ? gradient_at(i / Math.max(1, bar_w - 1)) : t.border}>
                {i < filled ? "━" : "─"}
              </Text>
            ))}
            <Text color={t.muted}> {Math.round(used * 100)}%</Text>
          </Text>
        </Card>
      </Box>
      <Box flexWrap="wrap" columnGap={1} width={width}>
        <Busiest s={s} labels={labels} width={bottom_w} />
        <MemoryBars s={s} labels={labels} width={bottom_w} />
      </Box>
      <Box gap={2}>
        {shown_hints.map(([k, v]) => (
          <Text key={k}>
            <Text color={t.accent} bold>
              {k}
            </Text>
            <Text color={t.subtle}> {v}</Text>
          </Text>
        ))}
      </Box>
    </Box>
  );
}
