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

// Overlays from several modules (palette, dialogs, menus), drawn in the order
// they were plugged in.
export const overlays: ComponentType[] = [];

export function plug_overlay(component: ComponentType): void {
  if (!overlays.includes(component)) overlays.push(component);
}

// Right-hand side panels, drawn left to right by their place number.
const panel_list: { place: number; component: ComponentType }[] = [];
export const panels: ComponentType[] = [];

export function plug_panel(component: ComponentType, place: number): void {
  if (panel_list.some((p) => p.component === component)) return;
  panel_list.push({ place, component });
  panel_list.sort((a, b) => a.place - b.place);
  panels.splice(0, panels.length, ...panel_list.map((p) => p.component));
}

// Views drawn over the work column (below the title bar, beside the panels).
export const work_overlays: ComponentType[] = [];

export function plug_work_overlay(component: ComponentType): void {
  if (!work_overlays.includes(component)) work_overlays.push(component);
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
