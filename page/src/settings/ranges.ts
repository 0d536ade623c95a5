// Ranges of the numeric settings, as the settings dialog commits them.
import { DEFAULT_FONT_SIZE, type Settings } from "../state/settings";

export type NumericKey = { [K in keyof Settings]: Settings[K] extends number ? K : never }[keyof Settings];

export interface Range {
  min: number;
  max: number;
  step: number;
}

export const SETTING_RANGES: Partial<Record<NumericKey, Range>> = {
  fontSize: { min: 8, max: 32, step: 0.5 },
  lineHeight: { min: 1, max: 2, step: 0.05 },
  scrollback: { min: 1000, max: 200000, step: 1000 },
  notifyVolume: { min: 0, max: 1, step: 0.05 },
  sidebarWidth: { min: 200, max: 400, step: 4 },
  clipboardMax: { min: 20, max: 1000, step: 10 },
};

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

// The code view's width follows the window: 380 up to the window less 420.
export function clamp_code_width(width: number, window_width: number): number {
  return Math.max(380, Math.min(width, window_width - 420));
}

// A typed number field: a finite number is clamped to the key's range (the step
// is not enforced); anything else gives back the stored value.
export function commit_number(key: NumericKey, text: string, current: number): number {
  // An emptied field reads as 0, which clamps to the minimum.
  const value = Number(text.trim());
  if (!Number.isFinite(value)) return current;
  const range = SETTING_RANGES[key];
  return range ? clamp(value, range.min, range.max) : value;
}

// Font size from the keyboard: 0 resets, otherwise one step up or down.
export function step_font_size(size: number, step: number): number {
  if (step === 0) return DEFAULT_FONT_SIZE;
  return clamp(size + step, 8, 32);
}
