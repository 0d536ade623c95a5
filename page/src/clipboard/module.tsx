// Clipboard history: the stores and watcher at start-up, the copy hook, the
// panel beside the terminals and the Ctrl+Shift+H picker.
import "./clipboard.css";
import { plug } from "../registry/plugins";
import { plug_overlay, plug_panel, plug_view } from "../registry/slots";
import { lazy_view } from "../registry/lazy_view";
import { confirm_clear, load_clipboard_history, offer_copied_text, start_clipboard_watch } from "./history";

export const CLIPBOARD_PLACE = 40;

const views = () => import("./lazy/clipboard_views");
const ClipboardPanel = lazy_view(
  (s) => s.ui.clipboard,
  () => views().then((m) => m.ClipboardPanel),
  () => <aside className="side-panel clipboard-panel" aria-busy />,
);
const ClipPicker = lazy_view(
  (s) => s.ui.clipPicker,
  () => views().then((m) => m.ClipPicker),
);

plug({
  load_clipboard: () => void load_clipboard_history().finally(start_clipboard_watch),
  offer_copied_text: (text) => void offer_copied_text(text),
  confirm_clear_clipboard: confirm_clear,
});
plug_panel("Clipboard history", ClipboardPanel, CLIPBOARD_PLACE, "clipboard");
plug_overlay("Clipboard picker", ClipPicker);
plug_view("clipboard", "clipPicker");
