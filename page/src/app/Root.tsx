import { useEffect, useMemo, useState, type ComponentType } from "react";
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

// Said only when the start takes a moment: a quick one shows no flash, and
// the first frame, which the window waits for, draws no text to lay out.
const LOADING_AFTER_MS = 400;
function LoadingWord() {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setShown(true), LOADING_AFTER_MS);
    return () => clearTimeout(timer);
  }, []);
  return shown ? <span className="work-loading">Loading…</span> : null;
}

// Names of a list of views, as one key that changes when a view is added.
function names_of(views: NamedView[]): string {
  return views.map((v) => v.name).join("\n");
}

// A slot's component behind its own boundary; nothing for an empty slot.
function bounded(View: ComponentType | undefined, name: string, className?: string) {
  return View ? (
    <ErrorBoundary name={name} className={className}>
      <View />
    </ErrorBoundary>
  ) : null;
}

// The root layout: title bar, then sidebar and content, then the status bar;
// overlays and toasts above everything. The parts around the work area are
// made once: each follows the state it shows, and the root's own changes
// (start-up done, the window's focus, the sidebar shown) leave them be.
export function Root() {
  const ready = useApp((s) => s.ready);
  const focused = useApp((s) => s.windowFocused);
  const sidebar = useApp((s) => s.ui.sidebar);
  const statusBar = useApp((s) => s.settings.showStatusBar);
  const { TitleBar, Sidebar, WorkArea, Panels, StatusBar, Overlays } = slots;
  // The view lists change in place; their names say when.
  const panelNames = names_of(panels);
  const overlayNames = names_of(overlays);
  const workOverlayNames = names_of(work_overlays);
  const titleBar = useMemo(() => bounded(TitleBar, "Title bar"), [TitleBar]);
  const side = useMemo(() => bounded(Sidebar, "Sidebar", "side-error"), [Sidebar]);
  const status = useMemo(() => bounded(StatusBar, "Status bar"), [StatusBar]);
  const work = useMemo(
    () => (
      <>
        <ErrorBoundary name="Terminals">
          {ready && WorkArea ? (
            <WorkArea />
          ) : (
            <div className="work-placeholder" aria-busy={!ready}>
              {!ready && <LoadingWord />}
            </div>
          )}
        </ErrorBoundary>
        {ready && work_overlays.map((view) => <ViewBoundary key={view.name} view={view} />)}
      </>
    ),
    // The names stand for the view lists, which change in place.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [ready, WorkArea, workOverlayNames],
  );
  const sidePanels = useMemo(
    () => (
      <>
        {bounded(Panels, "Side panel", "side-error")}
        {panels.map((view) => (
          <ViewBoundary key={view.name} view={view} className="side-error" />
        ))}
      </>
    ),
    // The names stand for the view lists, which change in place.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [Panels, panelNames],
  );
  const above = useMemo(
    () => (
      <>
        {bounded(Overlays, "Dialog", "overlay-error")}
        {overlays.map(({ name, component: Overlay }) => (
          <ErrorBoundary key={name} name={name} className="overlay-error">
            <Overlay />
          </ErrorBoundary>
        ))}
        {bounded(ToastStack, "Notifications", "overlay-error")}
      </>
    ),
    // The names stand for the view lists, which change in place.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [Overlays, overlayNames],
  );
  const classes = ["app", focused ? "" : "window-inactive", sidebar ? "" : "no-sidebar"].filter(Boolean).join(" ");
  return (
    <div className={classes}>
      {titleBar}
      <div className="frame-row">
        {sidebar && side}
        <div className="content">
          <main className="work-column">{work}</main>
          {sidePanels}
        </div>
      </div>
      {statusBar && status}
      {above}
    </div>
  );
}
