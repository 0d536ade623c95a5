// Lazy entry point of the settings dialog, loaded on its first open.
export { SettingsDialog } from "../SettingsDialog";
