// Text layout of the usage dashboard: what fits where.
const BLOCKS = "▁▂▃▄▅▆▇█";

// One block per value (the newest `width` values), scaled to the largest;
// a single value is drawn as two equal points.
export function sparkline(values: number[], width: number): string {
  let v = values.length === 1 ? [values[0], values[0]] : values;
  if (v.length > width) v = v.slice(v.length - width);
  const max = Math.max(...v, 0);
  return v.map((x) => (max <= 0 ? BLOCKS[0] : BLOCKS[Math.min(7, Math.round((x / max) * 7))])).join("");
}

// The status line's optional items: cores go first, then processes, then live.
export function status_items(
  width: number,
  procs: string,
  cores: string,
  live: string,
  fixed: number,
): { procs?: string; cores?: string; live?: string } {
  const items: { procs?: string; cores?: string; live?: string } = { procs, cores, live };
  const len = () => fixed + (items.procs ? items.procs.length + 2 : 0) + (items.cores ? items.cores.length + 2 : 0) + (items.live ? items.live.length + 1 : 0);
  for (const drop of ["cores", "procs", "live"] as const) if (len() > width) delete items[drop];
  return items;
}

// Columns of the busiest-process table: hidden from the right when narrow.
export function table_columns(width: number): { part: boolean; cpu: boolean; mem: boolean } {
  return { part: width >= 30, cpu: width >= 20, mem: width >= 40 };
}

// Grid columns for a width: counts[i] below breaks[i], the last count beyond.
export function grid_columns(width: number, breaks: number[], counts: number[]): number {
  const i = breaks.findIndex((b) => width < b);
  return counts[i === -1 ? counts.length - 1 : i];
}
