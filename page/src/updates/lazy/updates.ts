// Lazy entry points of the updates module.
export {
  checkForUpdatesNow,
  close_whats_new,
  confirm_update,
  maybeShowWhatsNew,
  notes_since,
  startUpdateChecks,
} from "../flow";
