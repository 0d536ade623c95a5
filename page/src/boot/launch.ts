// Launch requests: a folder to open, optionally with an agent to start.
import { plugins } from "../registry/plugins";
import type { LaunchRequest } from "../host/types";
import { host_api } from "../host/host_api";
import { focus_main_window } from "../host/window";
import { is_windows_path } from "../layout/paths";
import { getState } from "../state/app_state";
import type { Space } from "../state/types";
import { show_toast } from "../state/toasts";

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

export async function open_launch_request(req: LaunchRequest): Promise<void> {
  // A folder that is not there, or a path that is no folder (a file, a
  // FIFO), is said so, never added as a space. An unanswered check opens it
  // as before.
  if (req.cwd && !(await host_api.pathExists(req.cwd, true).catch(() => true))) {
    const there = await host_api.pathExists(req.cwd).catch(() => false);
    show_toast(`${there ? "Not a folder" : "Folder not found"} \u2014 ${req.cwd}`, "error");
    void focus_main_window().catch(() => undefined);
    return;
  }
  const s = getState();
  const folder = req.cwd || s.home;
  const space = space_for_folder(s.spaces, folder) ?? plugins.open_space(folder);
  if (space) {
    if (req.agent) plugins.launch_agent(space.id, req.agent, folder);
    else plugins.new_pane({ spaceId: space.id, cwd: folder, where: "tab" });
  }
  void focus_main_window().catch(() => undefined);
}
