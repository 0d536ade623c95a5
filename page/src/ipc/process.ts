import { invoke } from "./index";

// Ends this instance and starts a new one with the same arguments.
export function relaunch(): Promise<void> {
  return invoke("plugin:process|restart");
}
