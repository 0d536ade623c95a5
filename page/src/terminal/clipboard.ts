// Text into and out of a terminal: typing from Corvane, pastes, copies of
// the selection, and dropped files' paths.
import { error_text, host_api } from "../host/host_api";
import { getState } from "../state/app_state";
import { shell_profile } from "../state/actions";
import { show_toast } from "../state/toasts";
import { path_kind, quote_path_linux } from "./paths";
import { sends_prompt } from "./input_kind";
import { safe_paste_text } from "./paste";
import { type PaneTerminal, now, records, terminal_hooks } from "./records";

// --- Typing, clipboard, paths ---

// Text the user sends through Corvane (the composer, a snippet) is input
// like keys typed.
export function type_into_pane(paneId: string, text: string): void {
  const rec = records.get(paneId);
  if (rec?.ptyId == null) return;
  rec.lastInputAt = now();
  if (sends_prompt(rec.typing, text)) rec.lastPromptAt = rec.lastInputAt;
  void host_api.write(rec.ptyId, text);
}

// Every paste reaches the terminal through here.
export function paste_into_pane(paneId: string, text: string): void {
  records.get(paneId)?.term.paste(safe_paste_text(text));
}

function clean_selection(text: string): string {
  return text
    .split("\n")
    .map((l) => l.replace(/[ \t]+$/, ""))
    .join("\n")
    .replace(/\n+$/, "");
}

export function copy_text(rec: PaneTerminal, clear: boolean): boolean {
  if (!rec.term.hasSelection()) return false;
  const text = clean_selection(rec.term.getSelection());
  void host_api.clipboardWrite(text).catch(() => undefined);
  terminal_hooks.copied(text, rec.paneId);
  if (clear) rec.term.clearSelection();
  return true;
}

export function copy_selection(paneId: string): boolean {
  const rec = records.get(paneId);
  return rec ? copy_text(rec, true) : false;
}

export function has_selection(paneId: string): boolean {
  return records.get(paneId)?.term.hasSelection() ?? false;
}

export async function paste_from_clipboard(paneId: string): Promise<void> {
  try {
    const content = await host_api.clipboardRead();
    if (content.text) {
      paste_into_pane(paneId, content.text);
    } else if (content.imagePath) {
      paste_into_pane(paneId, `${quote_path_for_pane(paneId, content.imagePath)} `);
      show_toast("Screenshot pasted — Saved as a PNG and inserted as a file path.", "success");
    }
  } catch (err) {
    show_toast(error_text("Couldn't paste", err), "error");
  }
}

export function quote_path_for_pane(paneId: string, path: string): string {
  const s = getState();
  const pane = s.panes[paneId];
  const profile = pane ? shell_profile(s, pane) : undefined;
  return quote_path_linux(path_kind(profile?.kind, Boolean(pane?.agentId)), path);
}

// Dropped files: their quoted paths and a blank, into the focused pane.
export function paste_dropped_paths(paths: string[]): void {
  const paneId = getState().focusedPaneId;
  if (!paneId || paths.length === 0) return;
  paste_into_pane(paneId, `${paths.map((p) => quote_path_for_pane(paneId, p)).join(" ")} `);
}
