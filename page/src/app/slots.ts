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
}

export const slots: Slots = {};

export function plug_slots(parts: Slots): void {
  Object.assign(slots, parts);
}
