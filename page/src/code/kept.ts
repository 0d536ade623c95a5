// Each space keeps its code view (open tabs, their unsaved text, the lists)
// while the page runs: the view on screen is the active space's, and going
// to another space and back finds it as it was left. Nothing drops a tab
// with unsaved edits without asking first.
import { plug } from "../registry/plugins";
import { set_ui } from "../state/actions";
import { getState } from "../state/app_state";
import { show_toast } from "../state/toasts";
import type { PromptRecord } from "../state/types";
import { base_name } from "./logic";

export interface KeptView {
  root: string;
  tabs: { path: string; dirty: boolean }[];
  // Saves every tab with unsaved edits; answers the failures' texts.
  save_unsaved?: () => Promise<string[]>;
}

const kept = new Map<string, KeptView>();

// The space's view, or a new one when it has none for this folder yet.
export function kept_view<T extends KeptView>(spaceId: string, root: string, make: () => T): T {
  const view = kept.get(spaceId);
  if (view && view.root === root) return view as T;
  const made = make();
  kept.set(spaceId, made);
  return made;
}

export function unsaved_prompt(path: string, onSubmit: () => void): PromptRecord {
  return {
    title: `Close ${base_name(path)}?`,
    message: "Your unsaved changes to this file will be lost.",
    confirmLabel: "Close without saving",
    confirmOnly: true,
    danger: true,
    onSubmit,
  };
}

// Asks about each tab of the space with unsaved edits in turn; `then` runs
// once every one of them is confirmed, never after a cancel.
export function confirm_unsaved_code(spaceId: string, then: () => void): void {
  const dirty = (kept.get(spaceId)?.tabs ?? []).filter((t) => t.dirty).map((t) => t.path);
  const ask = (i: number): void => {
    if (i === dirty.length) then();
    else set_ui({ prompt: unsaved_prompt(dirty[i], () => ask(i + 1)) });
  };
  ask(0);
}

export function close_prompt(count: number): Pick<PromptRecord, "title" | "message"> {
  return {
    title: count === 1 ? "Save changes to 1 file?" : `Save changes to ${count} files?`,
    message: "Closing drops the changes that aren't saved.",
  };
}

// One question for every unsaved file of the spaces: Save all (then goes on
// only when every file was saved), Discard all, or Cancel.
export function confirm_unsaved_files(spaceIds: string[], then: () => void): void {
  const views = spaceIds
    .map((id) => ({ id, view: kept.get(id) }))
    .filter((v): v is { id: string; view: KeptView } => !!v.view && v.view.tabs.some((t) => t.dirty));
  if (views.length === 0) {
    then();
    return;
  }
  const names = new Map(getState().spaces.map((sp) => [sp.id, sp.name]));
  const items = views.flatMap(({ id, view }) =>
    view.tabs.filter((t) => t.dirty).map((t) => (views.length > 1 ? `${t.path} (${names.get(id) ?? view.root})` : t.path)),
  );
  set_ui({
    prompt: {
      ...close_prompt(items.length),
      items,
      confirmOnly: true,
      confirmLabel: "Save all",
      alternative: { label: "Discard all", danger: true, onChoose: then },
      onSubmit: () => {
        void Promise.all(views.map(({ view }) => view.save_unsaved?.() ?? Promise.resolve([]))).then((results) => {
          const failed = results.flat();
          if (failed.length === 0) then();
          else show_toast(`Couldn't save ${failed.length === 1 ? "a file" : `${failed.length} files`} — ${failed.join("; ")}`, "error");
        });
      },
    },
  });
}

export function forget_code_view(spaceId: string): void {
  kept.delete(spaceId);
}

plug({ confirm_unsaved_code, confirm_unsaved_files, forget_code_view });
