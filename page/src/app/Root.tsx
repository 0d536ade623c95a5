import { useApp } from "../state/app_state";
import { ToastStack } from "../toasts/ToastStack";
import { overlays, panels, slots, work_overlays } from "../registry/slots";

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
      {TitleBar && <TitleBar />}
      <div className="frame-row">
        {sidebar && Sidebar && <Sidebar />}
        <div className="content">
          <main className="work-column">
            {ready && WorkArea ? <WorkArea /> : <div className="work-placeholder" aria-busy={!ready} />}
            {ready && work_overlays.map((View, i) => <View key={i} />)}
          </main>
          {Panels && <Panels />}
          {panels.map((Panel, i) => (
            <Panel key={i} />
          ))}
        </div>
      </div>
      {statusBar && StatusBar && <StatusBar />}
      {Overlays && <Overlays />}
      {overlays.map((Overlay, i) => (
        <Overlay key={i} />
      ))}
      <ToastStack />
    </div>
  );
}
