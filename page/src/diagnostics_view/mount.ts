// The diagnostics checklist in its own small terminal.
import { createElement } from "react";
import { mount_ink_terminal } from "../ink_term/mount";
import { Checklist } from "./Checklist";
import { fresh_checks, type Check } from "./checks";

export interface DiagnosticsViewHandle {
  update(checks: Check[]): void;
  fit(): void;
  focus(): void;
  dispose(): void;
}

export function mountDiagnostics(host: HTMLElement, close: () => void, run_again: () => void): DiagnosticsViewHandle {
  // The list the run starts from, so the first frame is never an empty "0 passed".
  let checks: Check[] = fresh_checks();
  const draw = () => view.draw(createElement(Checklist, { checks, rows: view.term.rows }));
  const view = mount_ink_terminal(
    host,
    { fontSize: 12.5, lineHeight: 1.25 },
    (e) => {
      if (e.key === "Escape") close();
      else if (e.key === "r" || e.key === "R") run_again();
      else return true;
      return false;
    },
    () => draw(),
  );
  draw();
  return {
    update(next) {
      checks = next;
      draw();
    },
    fit: () => view.fit(),
    focus: () => view.focus(),
    dispose: () => view.dispose(),
  };
}
