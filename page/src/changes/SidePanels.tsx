import { lazy, Suspense } from "react";
import { useApp } from "../state/app_state";
import { ChangesPanel } from "./ChangesPanel";

const CodeView = lazy(() => import("../lazy/code_view").then((m) => ({ default: m.CodeView })));

export function SidePanels() {
  const code = useApp((s) => s.ui.code);
  const changes = useApp((s) => s.ui.changes);
  const spaceKey = useApp((s) => s.spaces.find((sp) => sp.id === s.activeSpaceId)?.path ?? "");
  return (
    <>
      {code && spaceKey !== "" && (
        <Suspense fallback={<aside className="code-view" aria-label="Code" aria-busy />}>
          <CodeView key={spaceKey} root={spaceKey} />
        </Suspense>
      )}
      {changes && <ChangesPanel />}
    </>
  );
}
