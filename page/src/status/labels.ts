// Texts every view uses for a pane's status and task.
import type { PaneStatus } from "../state/layout_types";

export const STATUS_LABELS: Record<PaneStatus, string> = {
  needs_you: "Needs input",
  working: "Working",
  done: "Done",
  idle: "Idle",
  none: "",
};

const LEADING_MARKS = /^[\s\u2800-\u28FF✻✽✶✳✢·*●◐◓◑◒◇◆○•⏺>|\-–—]+/u;

// A program's title without the spinner and bullet marks in front of it.
export function strip_title_marks(text: string): string {
  return text.replace(LEADING_MARKS, "").trim();
}
