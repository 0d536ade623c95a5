// Launch requests: a folder to open, optionally with an agent to start.
import { plugins } from "../registry/plugins";
import type { LaunchRequest } from "../host/types";
import { focus_main_window } from "../host/window";
import { is_windows_path } from "../layout/paths";
import { getState } from "../state/app_state";
import type { Space } from "../state/types";

// Windows-form paths compare without regard to case, with "\" as separator;
// POSIX paths compare exactly, with "/".
export function path_key(path: string): { key: string; sep: string } {
  const windows = is_windows_path(path);
  const trimmed = path.replace(windows ? /\\+$/ : /\/+$/, "");
  const key = windows ? trimmed.toLowerCase() : trimmed === "" && path.startsWith("/") ? "/" : trimmed;
  return { key, sep: windows ? "\\" : "/" };
}

// The space holding the folder: same folder or an ancestor, the longest path
// winning, the first in space order on a tie.
export function space_for_folder(spaces: Space[], folder: string): Space | undefined {
  const target = path_key(folder).key;
  let best: Space | undefined;
  for (const space of spaces) {
    const { key, sep } = path_key(space.path);
    const prefix = key.endsWith(sep) ? key : key + sep;
    if (key !== target && !target.startsWith(prefix)) continue;
    if (!best || space.path.length > best.path.length) best = space;
  }
  return best;
}

export function open_launch_request(req: LaunchRequest): void {
  const s = getState();
  const folder = req.cwd || s.home;
  const space = space_for_folder(s.spaces, folder) ?? plugins.open_space(folder);
  if (space) {
    if (req.agent) plugins.launch_agent(space.id, req.agent, folder);
    else plugins.new_pane({ spaceId: space.id, cwd: folder, where: "tab" });
  }
  void focus_main_window().catch(() => undefined);
}
