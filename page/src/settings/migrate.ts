import { SETTINGS_VERSION, default_settings, type Settings } from "../state/settings";
import { clamp, SETTING_RANGES, type NumericKey } from "./ranges";

export interface Migrated {
  settings: Settings;
  // The stored record came from another layout version and is saved back at once.
  save_now: boolean;
}

type Stored = Record<string, unknown>;

function stored_version(record: Stored): number {
  const v = record.settingsVersion;
  return v === undefined ? 1 : Number(v);
}

// Older layouts carried values whose meaning changed; they fall back to defaults.
const DROPPED_BELOW_2 = ["theme", "fontFamily", "fontSize", "lineHeight", "sidebarWidth"];
const DROPPED_BELOW_3 = ["theme"];

// Values a stored key may take beyond its type.
const CHOICES: Partial<Record<keyof Settings, readonly string[]>> = {
  cursorStyle: ["bar", "block", "underline"],
  defaultProvider: ["account", "openrouter", "ollama"],
};
const CODE_WIDTH_MIN = 380;

function is_agent(v: unknown): boolean {
  if (typeof v !== "object" || v === null) return false;
  const a = v as Record<string, unknown>;
  return [a.id, a.name, a.command].every((f) => typeof f === "string" && f.trim() !== "");
}

// A value read from disk as the dialog would have stored it: the key's type,
// its range or choices; anything else is left out and takes the default.
function stored_value(key: keyof Settings, value: unknown, fallback: unknown): unknown {
  if (typeof fallback === "number") {
    if (typeof value !== "number" || !Number.isFinite(value)) return undefined;
    const range = SETTING_RANGES[key as NumericKey];
    if (range) return clamp(value, range.min, range.max);
    return key === "codeWidth" ? Math.max(CODE_WIDTH_MIN, value) : value;
  }
  if (typeof fallback === "boolean") return typeof value === "boolean" ? value : undefined;
  if (typeof fallback === "string") {
    if (typeof value !== "string") return undefined;
    const choices = CHOICES[key];
    return !choices || choices.includes(value) ? value : undefined;
  }
  if (!Array.isArray(value)) return undefined;
  if (key === "customAgents") return value.filter(is_agent);
  return value.filter((v) => typeof v === "string");
}

export function sanitize_settings(record: Record<string, unknown>): Record<string, unknown> {
  const defaults = default_settings() as unknown as Record<string, unknown>;
  // Keys from the file are outside text: "__proto__" stays a key like any other.
  const out: Record<string, unknown> = Object.create(null);
  for (const [key, value] of Object.entries(record)) {
    if (!Object.hasOwn(defaults, key)) {
      out[key] = value;
      continue;
    }
    const v = stored_value(key as keyof Settings, value, defaults[key]);
    if (v !== undefined) out[key] = v;
  }
  return out;
}

export function migrate_settings(stored: unknown): Migrated {
  const is_record = typeof stored === "object" && stored !== null && !Array.isArray(stored);
  const work: Stored = is_record ? { ...(stored as Stored) } : {};
  const version = is_record ? stored_version(work) : SETTINGS_VERSION;
  if (is_record) {
    if (!(version >= 2)) for (const key of DROPPED_BELOW_2) delete work[key];
    if (!(version >= 3)) for (const key of DROPPED_BELOW_3) delete work[key];
  }
  const settings = { ...default_settings(), ...sanitize_settings(work), settingsVersion: SETTINGS_VERSION } as Settings;
  return { settings, save_now: is_record && version !== SETTINGS_VERSION };
}
