import { lazy, Suspense, useRef, useState } from "react";
import { useApp } from "../state/app_state";

const CodeView = lazy(() => import("./lazy/code_view").then((m) => ({ default: m.CodeView })));

// The view on screen is the active space's; each space keeps its tabs and
// their unsaved edits while the page runs. Once open it is only hidden when
// it closes, so it goes on watching its folder.
export function CodeSlot() {
  const code = useApp((s) => s.ui.code);
  const space = useApp((s) => s.spaces.find((sp) => sp.id === s.activeSpaceId));
  const [built, setBuilt] = useState("");
  // Each opening, counted: the view opened takes the keyboard.
  const shown = useRef({ code: false, opened: 0 });
  if (code && !shown.current.code) shown.current.opened++;
  shown.current.code = code;
  // The space the view stays built for: the shown one, or while hidden the
  // one it was last shown for, as long as that space stays active.
  const id = space?.id ?? "";
  const keep = id !== "" && (code || built === id) ? id : "";
  if (keep !== built) setBuilt(keep);
  if (keep === "" || !space) return null;
  return (
    <Suspense fallback={code ? <aside className="code-view" aria-label="Code" aria-busy /> : null}>
      <CodeView key={`${id}\n${space.path}`} spaceId={id} root={space.path} hidden={!code} opened={shown.current.opened} />
    </Suspense>
  );
}
