import { useApp } from "../state/app_state";
import { lazy_view } from "../registry/lazy_view";

const ChangesPanel = lazy_view(
  (s) => s.ui.changes,
  () => import("./lazy/changes_panel").then((m) => m.ChangesPanel),
  () => <aside className="side-panel wide changes-panel" aria-busy />,
);

export function ChangesSlot() {
  const changes = useApp((s) => s.ui.changes);
  return changes ? <ChangesPanel /> : null;
}
