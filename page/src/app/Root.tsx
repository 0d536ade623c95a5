import { useApp } from "../state/app_state";
import { ToastStack } from "../toasts/ToastStack";
import { overlays, panels, slots, work_overlays } from "../registry/slots";
import { ErrorBoundary } from "../ui/ErrorBoundary";

// The name a failed view goes by in its error box and the log.
const VIEW_NAMES: Record<string, string> = { CodeSlot: "Code view" };
function view_name(view: { displayName?: string; name?: string }): string {
  const n = view.displayName ?? view.name ?? "";
  return VIEW_NAMES[n] ?? (n.replace(/(Slot|View|Panel)$/, "").replace(/([a-z])([A-Z])/g, "$1 $2") || "Panel");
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
              work_overlays.map((View, i) => (
                <ErrorBoundary key={i} name={view_name(View)}>
                  <View />
                </ErrorBoundary>
              ))}
          </main>
          {Panels && (
            <ErrorBoundary name="Side panel" className="side-error">
              <Panels />
            </ErrorBoundary>
          )}
          {panels.map((Panel, i) => (
            <ErrorBoundary key={i} name={view_name(Panel)} className="side-error">
              <Panel />
            </ErrorBoundary>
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
      {overlays.map((Overlay, i) => (
        <ErrorBoundary key={i} name={view_name(Overlay)} className="overlay-error">
          <Overlay />
        </ErrorBoundary>
      ))}
      <ErrorBoundary name="Notifications" className="overlay-error">
        <ToastStack />
      </ErrorBoundary>
    </div>
  );
}
