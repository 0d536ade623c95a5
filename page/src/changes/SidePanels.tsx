import { lazy, Suspense } from "react";
import { useApp } from "../state/app_state";
import { ChangesPanel } from "./ChangesPanel";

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

export function ChangesSlot() {
  const changes = useApp((s) => s.ui.changes);
  return changes ? <ChangesPanel /> : null;
}
