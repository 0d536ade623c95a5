// Lazy entry points of the usage and diagnostics dialogs, loaded on first open.
export { DiagnosticsDialog } from "../dashboards/DiagnosticsDialog";
export { UsageDialog } from "../dashboards/UsageDialog";
