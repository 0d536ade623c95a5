import { lazy, Suspense } from "react";
import { useApp } from "../state/app_state";
import { lazy_view } from "../app/lazy_view";

const CodeView = lazy(() => import("../lazy/code_view").then((m) => ({ default: m.CodeView })));

// The view is built afresh for each space folder.
export function CodeSlot() {
  const code = useApp((s) => s.ui.code);
  const root = useApp((s) => s.spaces.find((sp) => sp.id === s.activeSpaceId)?.path ?? "");
  if (!code || root === "") return null;
  return (
    <Suspense fallback={<aside className="code-view" aria-label="Code" aria-busy />}>
      <CodeView key={root} root={root} />
    </Suspense>
  );
}

const ChangesPanel = lazy_view(
  (s) => s.ui.changes,
  () => import("../lazy/changes_panel").then((m) => m.ChangesPanel),
  () => <aside className="side-panel wide changes-panel" aria-busy />,
);

export function ChangesSlot() {
  const changes = useApp((s) => s.ui.changes);
  return changes ? <ChangesPanel /> : null;
}
