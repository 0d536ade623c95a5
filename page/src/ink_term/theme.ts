// The dashboards' colours (dark, "corvane").
export const dashboard_theme = {
  name: "corvane",
  gradient: ["#5b9dff", "#3ecf8e", "#8f97ff"],
  fg: "#ededf0",
  muted: "#a3a3ad",
  subtle: "#5c5c66",
  accent: "#8f97ff",
  accentMuted: "#262f17",
  info: "#5b9dff",
  success: "#3ecf8e",
  warning: "#f5a524",
  danger: "#f26b70",
  border: "#2c2d33",
  borderFocus: "#8f97ff",
  selection: "#23252c",
  surface: "#16171b",
  surfaceRaised: "#1e1f24",
};

export type Tone = "fg" | "muted" | "subtle" | "accent" | "info" | "success" | "warning" | "danger";

function mix(a: string, b: string, t: number): string {
  const pa = [1, 3, 5].map((i) => parseInt(a.slice(i, i + 2), 16));
  const pb = [1, 3, 5].map((i) => parseInt(b.slice(i, i + 2), 16));
  return `#${pa.map((v, i) => Math.round(v + (pb[i] - v) * t).toString(16).padStart(2, "0")).join("")}`;
}

// The gradient's colour at position t in [0, 1].
export function gradient_at(t: number, stops: string[] = dashboard_theme.gradient): string {
  if (stops.length === 1) return stops[0];
  const x = Math.min(1, Math.max(0, t)) * (stops.length - 1);
  const i = Math.min(stops.length - 2, Math.floor(x));
  return mix(stops[i], stops[i + 1], x - i);
}

export function page_background(): string {
  const v = getComputedStyle(document.documentElement).getPropertyValue("--bg-elev").trim();
  return v || "#111215";
}
