// Pure rules for naming and ordering spaces.
import { is_windows_path } from "./paths";
import type { Space } from "../state/layout_types";

// The folder's last path component, or the whole path when it has none.
export function base_name(path: string): string {
  const parts = path.replace(/[\\/]+$/, "").split(/[\\/]/);
  const last = parts[parts.length - 1];
  return last === "" ? path : last;
}

// Pinned spaces first, each group keeping its order.
export function pinned_first(spaces: Space[]): Space[] {
  return [...spaces.filter((s) => s.pinned), ...spaces.filter((s) => !s.pinned)];
}

// The space flips its pin: a newly pinned one lands last among the pinned, a
// newly unpinned one first among the unpinned.
export function toggle_pin_order(spaces: Space[], spaceId: string): Space[] {
  const space = spaces.find((s) => s.id === spaceId);
  if (!space) return spaces;
  const flipped: Space = { ...space, pinned: !space.pinned };
  const others = spaces.filter((s) => s.id !== spaceId);
  return [...others.filter((s) => s.pinned), flipped, ...others.filter((s) => !s.pinned)];
}

// Drag and drop in the sidebar: the space takes the drop area's pin state and
// lands before or after the target, or at the start of the unpinned group
// (pinned area) or the end (space list) without one.
export function move_space_order(
  spaces: Space[],
  spaceId: string,
  pinned: boolean,
  targetId: string | null,
  after: boolean,
): Space[] {
  const space = spaces.find((s) => s.id === spaceId);
  if (!space || spaceId === targetId) return spaces;
  const moved: Space = { ...space, pinned };
  const rest = spaces.filter((s) => s.id !== spaceId);
  let at: number;
  if (targetId !== null) {
    const target = rest.findIndex((s) => s.id === targetId);
    if (target < 0) return spaces;
    at = target + (after ? 1 : 0);
  } else {
    at = pinned ? rest.filter((s) => s.pinned).length : rest.length;
  }
  rest.splice(at, 0, moved);
  return pinned_first(rest);
}

// Whether two folders are the same space; trailing separators count.
export function same_folder(a: string, b: string): boolean {
  if (is_windows_path(a) && is_windows_path(b)) return a.toLowerCase() === b.toLowerCase();
  return a === b;
}
