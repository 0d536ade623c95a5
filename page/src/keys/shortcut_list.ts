// The rows of the settings' shortcut list: the table, then the keys the
// terminal handles itself; a row of equal label and keys is shown once.
import { shortcut_table } from "./shortcuts";

export interface ShortcutRow {
  keys: string;
  label: string;
}

const TERMINAL_KEYS: ShortcutRow[] = [
  { keys: "Ctrl+C", label: "Copy selection (otherwise interrupt)" },
  { keys: "Ctrl+V", label: "Paste text or screenshot" },
  { keys: "Shift+Enter", label: "New line in agent prompt" },
  { keys: "Ctrl+Click", label: "Open link or file:line" },
];

// The keys of the shortcut (or terminal key) of that label; what menus show
// beside an entry.
export function keys_for(label: string): string | undefined {
  return [...shortcut_table, ...TERMINAL_KEYS].find((r) => r.label === label)?.keys;
}

export function shortcut_rows(filter: string): ShortcutRow[] {
  const seen = new Set<string>();
  const rows: ShortcutRow[] = [];
  for (const { keys, label } of [...shortcut_table, ...TERMINAL_KEYS]) {
    const id = `${label}\u0000${keys}`;
    if (seen.has(id)) continue;
    seen.add(id);
    rows.push({ keys, label });
  }
  const f = filter.toLowerCase();
  return rows.filter((r) => r.label.toLowerCase().includes(f) || r.keys.toLowerCase().includes(f));
}
