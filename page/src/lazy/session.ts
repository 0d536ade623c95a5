// The session flush, for the update flow before it installs an update.
import { plugins } from "../registry/plugins";

export function saveSessionNow(): Promise<void> {
  return plugins.save_session();
}
