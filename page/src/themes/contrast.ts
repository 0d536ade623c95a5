// Contrast between colours as readers perceive it (the WCAG formula), and
// the nearest readable form of a colour on given backgrounds.

// "#rrggbb[aa]" to its three channels; alpha is ignored.
function channels(c: string): [number, number, number] {
  return [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16)) as [number, number, number];
}

function to_hex(rgb: number[]): string {
  return "#" + rgb.map((v) => Math.min(255, Math.max(0, Math.round(v))).toString(16).padStart(2, "0")).join("");
}

export function luminance(c: string): number {
  const [r, g, b] = channels(c).map((v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// At this luminance white and black stand out from a colour equally.
const MIDDLE = Math.sqrt(1.05 * 0.05) - 0.05;

function to_hsl([r, g, b]: number[]): [number, number, number] {
  const [x, y, z] = [r / 255, g / 255, b / 255];
  const hi = Math.max(x, y, z), lo = Math.min(x, y, z);
  const l = (hi + lo) / 2;
  if (hi === lo) return [0, 0, l];
  const d = hi - lo;
  const s = l > 0.5 ? d / (2 - hi - lo) : d / (hi + lo);
  const h = hi === x ? (y - z) / d + (y < z ? 6 : 0) : hi === y ? (z - x) / d + 2 : (x - y) / d + 4;
  return [h / 6, s, l];
}

function from_hsl([h, s, l]: number[]): number[] {
  if (s === 0) return [l * 255, l * 255, l * 255];
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const hue = (t: number) => {
    const u = t < 0 ? t + 1 : t > 1 ? t - 1 : t;
    if (u < 1 / 6) return p + (q - p) * 6 * u;
    if (u < 1 / 2) return q;
    if (u < 2 / 3) return p + (q - p) * (2 / 3 - u) * 6;
    return p;
  };
  return [hue(h + 1 / 3), hue(h), hue(h - 1 / 3)].map((v) => v * 255);
}

// The colour itself when it stands out from every background by `min`;
// otherwise the least change of its lightness, up on dark backgrounds and
// down on light ones, that does; hue and saturation stay as they were.
export function readable(colour: string, backgrounds: readonly string[], min: number): string {
  const ok = (c: string) => backgrounds.every((bg) => contrast(c, bg) >= min);
  const rgb = channels(colour);
  if (ok(to_hex(rgb))) return to_hex(rgb);
  const dark = backgrounds.reduce((sum, bg) => sum + luminance(bg), 0) / backgrounds.length < MIDDLE;
  const [h, s, l] = to_hsl(rgb);
  const end = dark ? 1 : 0;
  const STEPS = 200;
  for (let i = 1; i <= STEPS; i++) {
    const c = to_hex(from_hsl([h, s, l + (end - l) * (i / STEPS)]));
    if (ok(c)) return c;
  }
  return dark ? "#ffffff" : "#000000";
}
