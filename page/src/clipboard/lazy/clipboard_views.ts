// Lazy entry points of the clipboard panel and picker, loaded on first open.
export { ClipboardPanel } from "../ClipboardPanel";
export { ClipPicker } from "../ClipPicker";
