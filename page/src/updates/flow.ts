// The self-update flow and release notes plug in here; until they exist
// these entry points do nothing.
export function maybeShowWhatsNew(): void {}
export function startUpdateChecks(): void {}
export function checkForUpdatesNow(): Promise<void> {
  return Promise.resolve();
}
