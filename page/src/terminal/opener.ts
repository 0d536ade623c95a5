// Links leave the page only through the shell's opener, which accepts
// http(s), mailto and tel addresses.
import { invoke } from "../ipc";

export function open_url(url: string): Promise<void> {
  return invoke("plugin:opener|open_url", { url }).then(() => undefined);
}
