// Links in a terminal: web links and file links, opened with Ctrl+click.
import type { ILink } from "@xterm/xterm";
import { error_text, host_api } from "../host/host_api";
import { getState } from "../state/app_state";
import { show_toast } from "../state/toasts";
import { open_url } from "./opener";
import { find_file_links, is_openable_url, resolve_link_posix } from "./links";
import type { PaneTerminal } from "./records";

export function web_link_activate(e: MouseEvent, uri: string): void {
  if (!e.ctrlKey || !is_openable_url(uri)) return;
  void open_url(uri).catch(() => undefined);
}

export function register_file_links(rec: PaneTerminal): void {
  rec.term.registerLinkProvider({
    provideLinks(y, callback) {
      const line = rec.term.buffer.active.getLine(y - 1)?.translateToString(true) ?? "";
      const links: ILink[] = find_file_links(line).map((m) => ({
        range: { start: { x: m.start + 1, y }, end: { x: m.start + m.text.length, y } },
        text: m.text,
        decorations: { pointerCursor: true, underline: true },
        activate: (e: MouseEvent) => {
          if (e.ctrlKey) void open_file_link(rec.paneId, m.path, m.line, m.col);
        },
      }));
      callback(links.length ? links : undefined);
    },
  });
}

async function open_file_link(paneId: string, path: string, line?: number, col?: number): Promise<void> {
  const pane = getState().panes[paneId];
  const file = resolve_link_posix(path, pane?.cwd ?? "/");
  let exists = false;
  try {
    exists = await host_api.pathExists(file);
  } catch {
    exists = false;
  }
  if (!exists) {
    show_toast(`File not found — ${file}`, "error");
    return;
  }
  const s = getState();
  const editor = s.settings.editor || s.profiles.editor || "";
  try {
    await host_api.openInEditor(editor, file, line ?? null, col ?? null);
  } catch (err) {
    show_toast(error_text("Couldn't open the editor", err), "error");
  }
}
