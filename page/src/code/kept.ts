// Each space keeps its code view (open tabs, their unsaved text, the lists)
// while the page runs: the view on screen is the active space's, and going
// to another space and back finds it as it was left. Nothing drops a tab
// with unsaved edits without asking first.
import { plug } from "../registry/plugins";
import { set_ui } from "../state/actions";
import type { PromptRecord } from "../state/types";
import { base_name } from "./logic";

export interface KeptView {
  root: string;
  tabs: { path: string; dirty: boolean }[];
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

export function forget_code_view(spaceId: string): void {
  kept.delete(spaceId);
}

plug({ confirm_unsaved_code, forget_code_view });
