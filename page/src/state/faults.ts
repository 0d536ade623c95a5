// Faults nobody asked about: a view that fails, a part of the page that is
// missing, an event the page could not subscribe to. Each goes to the
// program's log ("page error" lines in startup-error.log); those that stop a
// part of the window working are shown to the user too.
import { host_api } from "../host/host_api";
import { show_toast } from "./toasts";

// Reports sent per page: a view failing at every render fills no log.
const REPORTS_MAX = 50;
let reports = 0;
// An error logged where it happened is not logged again by the handler it
// reaches next (a view's boundary, the page's own error handlers).
const logged = new WeakSet<object>();

// What was thrown, as text, whatever it is: a boundary that fails to say why
// a view failed would take the whole window down with it.
export function thrown_text(error: unknown): string {
  try {
    if (error instanceof Error) return typeof error.message === "string" ? error.message : String(error.message);
    return String(error);
  } catch {
    return Object.prototype.toString.call(error);
  }
}

export function error_report(where: string, error: unknown, componentStack?: string | null): string {
  const e = error instanceof Error ? error : null;
  const head = e ? `${thrown_text(e.name)}: ${thrown_text(e)}` : thrown_text(error);
  const trace = typeof e?.stack === "string" ? e.stack : "";
  const stack = trace && !trace.startsWith(head) ? `${head}\n${trace}` : trace || head;
  return `${where}: ${stack}${componentStack ? `\nin views:${componentStack}` : ""}`;
}

export function log_page_error(where: string, error: unknown, componentStack?: string | null): void {
  if (typeof error === "object" && error !== null) {
    if (logged.has(error)) return;
    logged.add(error);
  }
  if (reports >= REPORTS_MAX) return;
  reports++;
  void host_api.logPageError(error_report(where, error, componentStack));
}

// A fault the user sees as "<what failed> — <why>" and the log keeps with
// its stack.
export function report_fault(what: string, error: unknown): void {
  log_page_error(what, error);
  show_toast(`${what} — ${thrown_text(error)}`, "error");
}

// An event the page follows for its whole life: without it a part of the
// window stops following the host, so a failure to subscribe is said.
export function subscribed(what: string, subscribing: Promise<unknown>): void {
  subscribing.catch((err: unknown) => report_fault(`Couldn't follow ${what}`, err));
}
