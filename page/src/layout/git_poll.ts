// Git state per space: refreshed on demand and polled while the window is
// focused and visible.
import { host_api } from "../host/host_api";
import { getState, setState } from "../state/app_state";
import type { GitInfo } from "../state/types";

function same_info(a: GitInfo | undefined, b: GitInfo): boolean {
  return !!a && a.branch === b.branch && a.changed === b.changed && a.isRepo === b.isRepo;
}

export function refresh_git_info(spaceId?: string): Promise<void> {
  const spaces = getState().spaces.filter((sp) => spaceId === undefined || sp.id === spaceId);
  return Promise.allSettled(
    spaces.map((sp) =>
      host_api.gitInfo(sp.path).then(
        (info) => setState((s) => (same_info(s.git[sp.id], info) ? s : { git: { ...s.git, [sp.id]: info } })),
        // The folder is gone or is no folder: what was read of it before no
        // longer holds.
        () =>
          setState((s) => {
            if (!(sp.id in s.git)) return s;
            const git = { ...s.git };
            delete git[sp.id];
            return { git };
          }),
      ),
    ),
  ).then(() => undefined);
}

export const GIT_POLL_MS = 5000;
// Every sixth counted tick refreshes every space, the others the active one.
const FULL_EVERY = 6;

let running = false;
let ticks = 0;

export function poll_git(): void {
  if (running || !getState().windowFocused || document.visibilityState !== "visible") return;
  const tick = ticks++;
  running = true;
  void refresh_git_info(tick % FULL_EVERY === 0 ? undefined : getState().activeSpaceId).finally(() => {
    running = false;
  });
}
