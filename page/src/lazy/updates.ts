// Lazy entry points of the updates module.
export { checkForUpdatesNow, maybeShowWhatsNew, startUpdateChecks } from "../updates/flow";
