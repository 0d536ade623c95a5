// The context menu of a space tile or row, and the launcher below a button.
import { plugins } from "../registry/plugins";
import { host_api } from "../host/host_api";
import { activate_space, rename_space, remove_space, toggle_pin, toggle_space_fold } from "../layout/ops";
import { open_menu } from "../state/actions";
import { getState } from "../state/app_state";
import { space_git } from "../state/actions";
import { show_toast } from "../state/toasts";
import type { MenuItem } from "../state/types";
import { error_text } from "../ui/panel_ops";

const SEP: MenuItem = { label: "", separator: true };

// The launcher opens 6 px below the element.
export function launcher_below(el: Element): void {
  const r = el.getBoundingClientRect();
  plugins.open_launcher({ x: r.left, y: r.bottom + 6 });
}

export function space_menu_items(spaceId: string): MenuItem[] {
  const s = getState();
  const space = s.spaces.find((sp) => sp.id === spaceId);
  if (!space) return [];
  const installed = s.profiles.agents.filter((a) => a.installed);
  const items: MenuItem[] = installed.slice(0, 5).map((a) => ({
    label: `New ${a.name}`,
    action: () => {
      activate_space(spaceId);
      plugins.launch_agent(spaceId, a.id, space.path);
    },
  }));
  if (space_git(s, spaceId)?.isRepo) {
    items.push(SEP);
    for (const a of installed.slice(0, 3)) {
      items.push({
        label: `New ${a.name} in worktree…`,
        action: () => {
          activate_space(spaceId);
          plugins.launch_agent_in_worktree(a.id);
        },
      });
    }
  }
  items.push(SEP, { label: space.pinned ? "Unpin" : "Pin to top", action: () => toggle_pin(spaceId) });
  if (!space.pinned) {
    items.push({ label: space.collapsed ? "Show agents" : "Fold agents", action: () => toggle_space_fold(spaceId) });
  }
  items.push(
    { label: "Rename…", action: () => rename_space(spaceId) },
    SEP,
    // Each answers: a failure is shown, never dropped.
    {
      label: "Reveal in file manager",
      action: () => void host_api.openFolder(space.path).catch((e) => show_toast(error_text(e), "error")),
    },
    {
      label: "Open in editor",
      action: () => {
        const cur = getState();
        const editor = cur.settings.editor || cur.profiles.editor || "";
        void host_api
          .openInEditor(editor, space.path, null, null)
          .catch((e) => show_toast(`Couldn't open the editor \u2014 ${error_text(e)}`, "error"));
      },
    },
    SEP,
    { label: "Remove space", danger: true, action: () => remove_space(spaceId) },
  );
  return items;
}

export function open_space_menu(spaceId: string, x: number, y: number): void {
  const items = space_menu_items(spaceId);
  if (items.length) open_menu({ x, y, items, spaceId });
}
