// The clipboard history: what the user copied, newest first, pinned items
// kept. Texts that look like credentials never get here: the host drops them
// from its reports and is asked about every text copied inside the page.
import { plugins } from "../registry/plugins";
import { host_api } from "../host/host_api";
import type { ClipboardChanged } from "../host/types";
import { listen } from "../ipc";
import { new_id } from "../layout/ids";
import { fuzzy_score } from "../ui/fuzzy";
import { getState, setState } from "../state/app_state";
import { set_ui } from "../state/actions";
import { subscribed } from "../state/faults";
import type { ClipItem } from "../state/types";
import { schedule_clipboard_save } from "../stores/savers";
import { show_toast } from "../state/toasts";

const LABEL_MAX = 160;
const SEARCH_CHARS = 2000;

// The list after one more copy: the copied item first, then the pinned items,
// then the others, cut to the limit (pinned items always kept).
export function insert_clip(items: ClipItem[], text: string, source: ClipItem["source"], now: number, max: number, make_id: () => string): ClipItem[] | null {
  const clean = text.replace(/\r\n/g, "\n");
  if (clean.trim() === "") return null;
  const same = items.find((c) => c.text === clean);
  const first: ClipItem = same ? { ...same, at: now } : { id: make_id(), text: clean, at: now, source };
  const rest = items.filter((c) => c.text !== clean);
  const pinned = rest.filter((c) => c.pinned);
  const others = rest.filter((c) => !c.pinned);
  return [first, ...pinned, ...others].slice(0, Math.max(max, pinned.length + 1));
}

export function add_clip(text: string, source: ClipItem["source"]): void {
  const s = getState();
  if (!s.settings.clipboardHistory) return;
  const clips = insert_clip(s.clips, text, source, Date.now(), s.settings.clipboardMax, new_id);
  if (!clips) return;
  setState({ clips });
  schedule_clipboard_save();
}

// Texts copied in a pane whose check by the host is still out, with how many
// such copies are waiting: the watcher may report that same copy before the
// answer comes back, and it must not be recorded as another program's.
const offering = new Map<string, number>();
const same_text = (text: string) => text.replace(/\r\n/g, "\n");

export async function offer_copied_text(text: string): Promise<void> {
  if (!getState().settings.clipboardHistory) return;
  const key = same_text(text);
  offering.set(key, (offering.get(key) ?? 0) + 1);
  try {
    if (await host_api.clipboardIsSensitive(text)) return;
    add_clip(text, "corvane");
  } finally {
    const left = (offering.get(key) ?? 1) - 1;
    if (left > 0) offering.set(key, left);
    else offering.delete(key);
  }
}

// The stored document's items, at most `max`, with sources read strictly.
export function stored_clips(doc: unknown, max: number): ClipItem[] | null {
  const items = (doc as { items?: unknown } | null)?.items;
  if (!Array.isArray(items)) return null;
  return items
    .filter((c): c is ClipItem => typeof c === "object" && c !== null && typeof (c as ClipItem).text === "string")
    .slice(0, max)
    .map((c) => ({ ...c, source: c.source === "windows" ? "windows" : "corvane" }));
}

export async function load_clipboard_history(): Promise<void> {
  const doc = await host_api.loadJson("clipboard").catch(() => null);
  const clips = stored_clips(doc, getState().settings.clipboardMax);
  if (clips) setState({ clips });
}

export function start_clipboard_watch(): void {
  void host_api.clipboardWatch(getState().settings.clipboardHistory);
  subscribed(
    "the clipboard",
    listen<ClipboardChanged>("clipboard-changed", (m) => {
      if (m.payload.sensitive || !m.payload.text || offering.has(same_text(m.payload.text))) return;
      add_clip(m.payload.text, "windows");
    }),
  );
}

function change(clips: ClipItem[]): void {
  setState({ clips });
  schedule_clipboard_save();
}

export function toggle_clip_pin(id: string): void {
  change(getState().clips.map((c) => (c.id === id ? { ...c, pinned: !c.pinned } : c)));
}

export function remove_clip(id: string): void {
  change(getState().clips.filter((c) => c.id !== id));
}

export function clear_clips(keep_pinned = true): void {
  change(keep_pinned ? getState().clips.filter((c) => c.pinned) : []);
}

export function confirm_clear(): void {
  set_ui({
    prompt: {
      title: "Clear clipboard history?",
      message: "Pinned items are kept. This can't be undone.",
      confirmOnly: true,
      danger: true,
      confirmLabel: "Clear history",
      onSubmit: () => clear_clips(true),
    },
  });
}

export function copy_to_clipboard(text: string): Promise<null> {
  return host_api.clipboardWrite(text);
}

export function clip_label(text: string): string {
  const line = text.split("\n").find((l) => l.trim() !== "");
  return line === undefined ? "" : line.trim().slice(0, LABEL_MAX);
}

export function clip_meta(text: string): string {
  const lines = text.split("\n").length;
  return lines > 1 ? `${lines} lines` : `${text.length} chars`;
}

export function filter_clips(items: ClipItem[], query: string): ClipItem[] {
  if (query === "") return items;
  return items
    .map((item, i) => ({ item, i, score: fuzzy_score(query, item.text.slice(0, SEARCH_CHARS)) }))
    .filter((r) => r.score >= 0)
    .sort((a, b) => b.score - a.score || a.i - b.i)
    .map((r) => r.item);
}

export function paste_into_focused_pane(text: string): void {
  const paneId = getState().focusedPaneId;
  if (!paneId) {
    show_toast("No terminal focused — Click a pane, then paste again.", "error");
    return;
  }
  plugins.paste_text(paneId, text);
  setTimeout(() => plugins.focus_terminal(paneId), 0);
}
