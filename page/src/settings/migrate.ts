import { SETTINGS_VERSION, default_settings, type Settings } from "../state/settings";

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

export function migrate_settings(stored: unknown): Migrated {
  const is_record = typeof stored === "object" && stored !== null && !Array.isArray(stored);
  const work: Stored = is_record ? { ...(stored as Stored) } : {};
  const version = is_record ? stored_version(work) : SETTINGS_VERSION;
  if (is_record) {
    if (!(version >= 2)) for (const key of DROPPED_BELOW_2) delete work[key];
    if (!(version >= 3)) for (const key of DROPPED_BELOW_3) delete work[key];
  }
  const settings = { ...default_settings(), ...work, settingsVersion: SETTINGS_VERSION } as Settings;
  return { settings, save_now: is_record && version !== SETTINGS_VERSION };
}
