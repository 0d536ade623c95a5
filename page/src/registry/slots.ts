// Component slots of the root layout. The frame, sidebar, work area and
// overlays plug their components in when their modules load; an empty slot
// renders nothing.
import type { ComponentType } from "react";

export interface Slots {
  TitleBar?: ComponentType;
  Sidebar?: ComponentType;
  WorkArea?: ComponentType;
  Panels?: ComponentType;
  StatusBar?: ComponentType;
  Overlays?: ComponentType;
  // What fills a pane under its header: the terminal.
  PaneBody?: ComponentType<{ paneId: string }>;
  // The title bar's space switcher and tab strip.
  SpaceSwitcher?: ComponentType;
  TabStrip?: ComponentType;
  // The update button in the status bar and the update dialogs.
  UpdateButton?: ComponentType;
  UpdateOverlays?: ComponentType;
}

export const slots: Slots = {};

export function plug_slots(parts: Slots): void {
  Object.assign(slots, parts);
}

// A view plugged in by a module, with the name its error box and the log
// give it (a component's own name does not survive minifying).
export interface NamedView {
  name: string;
  component: ComponentType;
  // The ui flag that shows it, for a view the user opens and closes.
  flag?: string;
}

function add(list: NamedView[], name: string, component: ComponentType, flag?: string): void {
  if (!list.some((v) => v.component === component)) list.push({ name, component, flag });
}

// Overlays from several modules (palette, dialogs, menus), drawn in the order
// they were plugged in.
export const overlays: NamedView[] = [];

export function plug_overlay(name: string, component: ComponentType): void {
  add(overlays, name, component);
}

// Right-hand side panels, drawn left to right by their place number.
const places = new Map<ComponentType, number>();
export const panels: NamedView[] = [];

export function plug_panel(name: string, component: ComponentType, place: number, flag?: string): void {
  if (places.has(component)) return;
  places.set(component, place);
  add(panels, name, component, flag);
  panels.sort((a, b) => places.get(a.component)! - places.get(b.component)!);
}

// Views drawn over the work column (below the title bar, beside the panels).
export const work_overlays: NamedView[] = [];

export function plug_work_overlay(name: string, component: ComponentType, flag?: string): void {
  add(work_overlays, name, component, flag);
}

// The views of the ui record that a loaded module draws. A shortcut or button
// opens only these: a flag that nothing draws would block keys unseen.
const drawn_views = new Set<string>();

export function plug_view(...names: string[]): void {
  for (const n of names) drawn_views.add(n);
}

export function view_drawn(name: string): boolean {
  return drawn_views.has(name);
}
