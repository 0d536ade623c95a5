// Each feature view sits behind one of these: an error while it renders
// shows that view's error in its place, with a way to build it again, and
// goes to the program's log with its stack. The rest of the window stays.
import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";
import { log_page_error, thrown_text } from "../state/faults";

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
