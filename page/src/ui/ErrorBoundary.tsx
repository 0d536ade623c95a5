// Each feature view sits behind one of these: an error while it renders
// shows that view's error in its place, with a way to build it again, and
// goes to the program's log with its stack. The rest of the window stays.
import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";
import { host_api } from "../host/host_api";

// Reports sent per page: a view failing at every render fills no log.
const REPORTS_MAX = 50;
let reports = 0;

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
  if (reports >= REPORTS_MAX) return;
  reports++;
  void host_api.logPageError(error_report(where, error, componentStack));
}

interface Props {
  name: string;
  className?: string;
  // A view the user can close: closed, its error box goes too, and opened
  // again it is built afresh.
  open?: boolean;
  children?: ReactNode;
}

interface State {
  error: unknown;
  round: number;
  // Failed, then closed.
  closed: boolean;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, round: 0, closed: false };

  static getDerivedStateFromError(error: unknown) {
    return { error: error ?? new Error("unknown error") };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (!state.error) return null;
    if (props.open === false) return state.closed ? null : { closed: true };
    return state.closed ? { error: null, closed: false, round: state.round + 1 } : null;
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    log_page_error(this.props.name, error, info.componentStack);
  }

  render() {
    const { error, round } = this.state;
    if (error && this.props.open === false) return null;
    if (error) {
      return (
        <div className={`panel-error${this.props.className ? ` ${this.props.className}` : ""}`} role="alert" data-panel={this.props.name}>
          <h3>{this.props.name} stopped working</h3>
          <p>{thrown_text(error)}</p>
          <button className="btn primary" onClick={() => this.setState({ error: null, round: round + 1 })}>
            Reload panel
          </button>
        </div>
      );
    }
    // A new round builds the view afresh rather than reusing what failed.
    return <Fragment key={round}>{this.props.children}</Fragment>;
  }
}
