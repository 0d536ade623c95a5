import { useApp } from "../state/app_state";
import { ToastStack } from "../toasts/ToastStack";
import { overlays, panels, slots, work_overlays, type NamedView } from "../registry/slots";
import { ErrorBoundary } from "../ui/ErrorBoundary";

// A view behind its own boundary, closed with its flag.
function ViewBoundary({ view, className }: { view: NamedView; className?: string }) {
  const open = useApp((s) => (view.flag === undefined ? true : !!(s.ui as unknown as Record<string, unknown>)[view.flag]));
  const View = view.component;
  return (
    <ErrorBoundary name={view.name} className={className} open={open}>
      <View />
    </ErrorBoundary>
  );
}

// The root layout: title bar, then sidebar and content, then the status bar;
// overlays and toasts above everything.
export function Root() {
  const ready = useApp((s) => s.ready);
  const focused = useApp((s) => s.windowFocused);
  const sidebar = useApp((s) => s.ui.sidebar);
  const statusBar = useApp((s) => s.settings.showStatusBar);
  const { TitleBar, Sidebar, WorkArea, Panels, StatusBar, Overlays } = slots;
  const classes = ["app", focused ? "" : "window-inactive", sidebar ? "" : "no-sidebar"].filter(Boolean).join(" ");
  return (
    <div className={classes}>
      {TitleBar && (
        <ErrorBoundary name="Title bar">
          <TitleBar />
        </ErrorBoundary>
      )}
      <div className="frame-row">
        {sidebar && Sidebar && (
          <ErrorBoundary name="Sidebar" className="side-error">
            <Sidebar />
          </ErrorBoundary>
        )}
        <div className="content">
          <main className="work-column">
            <ErrorBoundary name="Terminals">
              {ready && WorkArea ? <WorkArea /> : <div className="work-placeholder" aria-busy={!ready} />}
            </ErrorBoundary>
            {ready &&
              work_overlays.map((view) => <ViewBoundary key={view.name} view={view} />)}
          </main>
          {Panels && (
            <ErrorBoundary name="Side panel" className="side-error">
              <Panels />
            </ErrorBoundary>
          )}
          {panels.map((view) => (
            <ViewBoundary key={view.name} view={view} className="side-error" />
          ))}
        </div>
      </div>
      {statusBar && StatusBar && (
        <ErrorBoundary name="Status bar">
          <StatusBar />
        </ErrorBoundary>
      )}
      {Overlays && (
        <ErrorBoundary name="Dialog" className="overlay-error">
          <Overlays />
        </ErrorBoundary>
      )}
      {overlays.map(({ name, component: Overlay }) => (
        <ErrorBoundary key={name} name={name} className="overlay-error">
          <Overlay />
        </ErrorBoundary>
      ))}
      <ErrorBoundary name="Notifications" className="overlay-error">
        <ToastStack />
      </ErrorBoundary>
    </div>
  );
}
