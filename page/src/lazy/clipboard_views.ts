// Lazy entry points of the clipboard panel and picker, loaded on first open.
export { ClipboardPanel } from "../clipboard/ClipboardPanel";
export { ClipPicker } from "../clipboard/ClipPicker";
