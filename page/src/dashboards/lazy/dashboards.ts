// Lazy entry points of the usage and diagnostics dialogs, loaded on first open.
export { DiagnosticsDialog } from "../DiagnosticsDialog";
export { UsageDialog } from "../UsageDialog";
