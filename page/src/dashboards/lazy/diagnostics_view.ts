// Lazy entry point of the diagnostics view, loaded on its first open.
export { mountDiagnostics } from "../../diagnostics_view/mount";
