// The usage dashboard in its own small terminal.
import { createElement } from "react";
import { mount_ink_terminal } from "../ink_term/mount";
import { Dashboard } from "./Dashboard";
import type { UsageSnapshot } from "./format";

export interface UsageViewHandle {
  update(samples: UsageSnapshot[], labels: Map<number, string>): void;
  fit(): void;
  focus(): void;
  dispose(): void;
}

export function mountUsage(host: HTMLElement, close: () => void): UsageViewHandle {
  let samples: UsageSnapshot[] = [];
  let labels = new Map<number, string>();
  const draw = () =>
    view.draw(createElement(Dashboard, { samples, labels, columns: view.term.cols, rows: view.term.rows }));
  const view = mount_ink_terminal(
    host,
    { fontSize: 12, lineHeight: 1.15 },
    (e) => {
      if (e.key !== "Escape") return true;
      close();
      return false;
    },
    () => draw(),
  );
  draw();
  return {
    update(next, next_labels) {
      samples = next;
      labels = next_labels;
      draw();
    },
    fit: () => view.fit(),
    focus: () => view.focus(),
    dispose: () => view.dispose(),
  };
}
