// What the page reads of a terminal's screen, and its wiping.
import { status_rows } from "./status_rows";
import { records, terminal_hooks } from "./records";

export function clear_terminal(paneId: string): void {
  const rec = records.get(paneId);
  if (!rec) return;
  rec.term.clear();
  rec.prompts.forget();
  rec.screenVersion++;
  terminal_hooks.screen_wiped(paneId, false);
}

// --- Screen text ---

export function read_screen_lines(paneId: string, n = 24): string[] {
  const rec = records.get(paneId);
  if (!rec) return [];
  const buf = rec.term.buffer.active;
  const last = buf.baseY + rec.term.rows - 1;
  const end = Math.min(last, buf.baseY + buf.cursorY + 8);
  const start = Math.max(0, end - n);
  const out: string[] = [];
  for (let y = start; y <= end; y++) out.push((buf.getLine(y)?.translateToString(true) ?? "").replace(/\s+$/, ""));
  return out;
}

export function read_status_rows(paneId: string, n: number): string[] {
  const rec = records.get(paneId);
  return rec ? status_rows(rec.term, n, rec.prompts.line()) : [];
}

export function last_screen_lines(paneId: string, n = 14): string[] {
  const lines = read_screen_lines(paneId, n + 12).map((l) => l.replace(/\s+$/, ""));
  while (lines.length && lines[lines.length - 1] === "") lines.pop();
  while (lines.length && lines[0] === "") lines.shift();
  return lines.slice(-n);
}

export const screen_version = (paneId: string) => records.get(paneId)?.screenVersion ?? -1;
export const last_output_at = (paneId: string) => records.get(paneId)?.lastOutputAt ?? 0;
// Output received that the emulator has not parsed yet.
export function output_pending(paneId: string): boolean {
  const run = records.get(paneId)?.run;
  return !!run && (run.queue.length > 0 || run.inEmulator > 0);
}
export const last_input_at = (paneId: string) => records.get(paneId)?.lastInputAt ?? 0;
export const last_prompt_at = (paneId: string) => records.get(paneId)?.lastPromptAt ?? 0;
export const started_at = (paneId: string) => records.get(paneId)?.startedAt ?? 0;
