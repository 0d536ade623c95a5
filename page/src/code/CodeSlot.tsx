import { lazy, Suspense, useState } from "react";
import { useApp } from "../state/app_state";

const CodeView = lazy(() => import("./lazy/code_view").then((m) => ({ default: m.CodeView })));

// The view is built afresh for each space folder. Once open it is only
// hidden when it closes, so its tabs and their unsaved edits survive every
// way of closing it.
export function CodeSlot() {
  const code = useApp((s) => s.ui.code);
  const root = useApp((s) => s.spaces.find((sp) => sp.id === s.activeSpaceId)?.path ?? "");
  const [built, setBuilt] = useState("");
  // The folder the view stays built for: the shown one, or while hidden the
  // one it was last shown for, as long as that space stays active.
  const keep = root !== "" && (code || built === root) ? root : "";
  if (keep !== built) setBuilt(keep);
  if (keep === "") return null;
  return (
    <Suspense fallback={code ? <aside className="code-view" aria-label="Code" aria-busy /> : null}>
      <CodeView key={root} root={root} hidden={!code} />
    </Suspense>
  );
}
