// The folder tree: folders listed as they open, files marked with git's state.
import { ChevronRight, Folder, FolderOpen } from "lucide-react";
import type { Model } from "./model";

function markColour(letter: string): string {
  if (letter === "A" || letter === "?") return "green";
  if (letter === "D") return "red";
  if (letter === "R") return "blue";
  return "amber";
}

export function Tree({ m, rel, depth }: { m: Model; rel: string; depth: number }) {
  const entries = m.tree.get(rel);
  if (!entries) {
    return (
      <div className="cv-row cv-loading" style={{ paddingLeft: 10 + 12 * depth }}>
        Loading…
      </div>
    );
  }
  const marked = [...m.marks.keys()];
  return (
    <>
      {entries.map((e) => {
        if (e.dir) {
          const open = m.expanded.has(e.path);
          const dirty = marked.some((p) => p.startsWith(`${e.path}/`));
          return (
            <div key={e.path}>
              <button
                className={`cv-row cv-dir${dirty ? " amber" : ""}`}
                style={{ paddingLeft: 8 + 12 * depth }}
                data-path={e.path}
                onClick={() => {
                  if (open) m.expanded.delete(e.path);
                  else {
                    // Listed afresh: folders made inside it meanwhile report nothing.
                    m.expanded.add(e.path);
                    void m.list_dir(e.path);
                  }
                  m.render();
                }}
              >
                <ChevronRight size={11} className={open ? "turned" : ""} />
                {open ? <FolderOpen size={12} /> : <Folder size={12} />}
                <span className="cv-name">{e.name}</span>
              </button>
              {open && <Tree m={m} rel={e.path} depth={depth + 1} />}
            </div>
          );
        }
        const mark = m.marks.get(e.path);
        return (
          <button
            key={e.path}
            className={`cv-row cv-file${mark ? ` ${markColour(mark)}` : ""}${m.active === e.path ? " shown" : ""}`}
            style={{ paddingLeft: 8 + 12 * depth + 11 }}
            data-path={e.path}
            onClick={() => void m.open(e.path)}
          >
            <span className="cv-name">{e.name}</span>
            {mark && <span className="cv-mark">{mark === "?" ? "U" : mark}</span>}
          </button>
        );
      })}
    </>
  );
}
