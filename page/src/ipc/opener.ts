import { invoke } from "./index";

// Only mailto:, tel:, http:// and https:// URLs are opened.
export function openUrl(url: string): Promise<void> {
  return invoke("plugin:opener|open_url", { url });
}

export function revealItemInDir(path: string): Promise<void> {
  return invoke("plugin:opener|reveal_item_in_dir", { path });
}
