// Each feature view sits behind one of these: an error while it renders
// shows that view's error in its place, with a way to build it again, and
// goes to the program's log with its stack. The rest of the window stays.
import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";
import { host_api } from "../host/host_api";

// Reports sent per page: a view failing at every render fills no log.
const REPORTS_MAX = 50;
let reports = 0;

export function error_report(where: string, error: unknown, componentStack?: string | null): string {
  const e = error instanceof Error ? error : null;
  const head = e ? `${e.name}: ${e.message}` : String(error);
  const stack = e?.stack && !e.stack.startsWith(head) ? `${head}\n${e.stack}` : (e?.stack ?? head);
  return `${where}: ${stack}${componentStack ? `\nin views:${componentStack}` : ""}`;
}

export function log_page_error(where: string, error: unknown, componentStack?: string | null): void {
  if (reports >= REPORTS_MAX) return;
  reports++;
  void host_api.logPageError(error_report(where, error, componentStack));
}

interface Props {
  name: string;
  className?: string;
  children?: ReactNode;
}

export class ErrorBoundary extends Component<Props, { error: unknown; round: number }> {
  state = { error: null as unknown, round: 0 };

  static getDerivedStateFromError(error: unknown) {
    return { error: error ?? new Error("unknown error") };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    log_page_error(this.props.name, error, info.componentStack);
  }

  render() {
    const { error, round } = this.state;
    if (error) {
      return (
        <div className={`panel-error${this.props.className ? ` ${this.props.className}` : ""}`} role="alert" data-panel={this.props.name}>
          <h3>{this.props.name} stopped working</h3>
          <p>{error instanceof Error ? error.message : String(error)}</p>
          <button className="primary" onClick={() => this.setState({ error: null, round: round + 1 })}>
            Reload panel
          </button>
        </div>
      );
    }
    // A new round builds the view afresh rather than reusing what failed.
    return <Fragment key={round}>{this.props.children}</Fragment>;
  }
}
