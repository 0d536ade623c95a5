// The folder tree: folders listed as they open, files marked with git's
// state. Only the rows in sight are drawn, so a tree of thousands of open
// rows costs what a screenful does.
import { ChevronRight, Folder, FolderOpen } from "lucide-react";
import { memo, useMemo, useRef } from "react";
import { useScrollBox, visible_range } from "../ui/scroll_box";
import type { Model } from "./model";
import type { TreeRow } from "./tree_rows";

// The height of a row (set in code.css).
const ROW_HEIGHT = 22;

function markColour(letter: string): string {
  if (letter === "A" || letter === "?") return "green";
  if (letter === "D") return "red";
  if (letter === "R") return "blue";
  return "amber";
}

// Drawn again only when its rows, the shown file or its place change, not
// at each key typed in the editor beside it. side: the column the tree
// scrolls in; above: the Edited rows drawn above it there, whose number
// moves it.
export const Tree = memo(function Tree(props: { m: Model; rows: TreeRow[]; active: string | null; side: HTMLElement | null; above: number }) {
  const { m, rows, active, side } = props;
  const box = useRef<HTMLDivElement>(null);
  const scroller = useMemo(() => ({ current: side }), [side]);
  const view = useScrollBox(scroller, box);
  const { first, end } = visible_range(view.top, view.height, ROW_HEIGHT, rows.length);
  return (
    <div
      ref={box}
      className="cv-tree"
      data-rows={rows.length}
      style={{ boxSizing: "border-box", height: rows.length * ROW_HEIGHT, paddingTop: first * ROW_HEIGHT }}
    >
      {rows.slice(first, end).map((r) => (
        <Row key={`${r.kind}:${r.path}`} m={m} row={r} shown={r.path === active} />
      ))}
    </div>
  );
});

function Row({ m, row, shown }: { m: Model; row: TreeRow; shown: boolean }) {
  if (row.kind === "loading") {
    return (
      <div className="cv-row cv-loading" style={{ paddingLeft: 10 + 12 * row.depth }}>
        Loading…
      </div>
    );
  }
  if (row.kind === "failed") {
    return (
      <div className="cv-row cv-loading cv-failed" role="alert" style={{ paddingLeft: 10 + 12 * row.depth }} title={row.text}>
        {row.text}
      </div>
    );
  }
  if (row.kind === "dir") {
    return (
      <button
        className={`cv-row cv-dir${row.marked ? " amber" : ""}`}
        style={{ paddingLeft: 8 + 12 * row.depth }}
        aria-expanded={row.open}
        data-path={row.path}
        onClick={() => m.toggle_folder(row.path)}
      >
        <ChevronRight size={11} className={row.open ? "turned" : ""} />
        {row.open ? <FolderOpen size={12} /> : <Folder size={12} />}
        <span className="cv-name">{row.name}</span>
      </button>
    );
  }
  const mark = row.mark;
  return (
    <button
      className={`cv-row cv-file${mark ? ` ${markColour(mark)}` : ""}${shown ? " shown" : ""}`}
      style={{ paddingLeft: 8 + 12 * row.depth + 11 }}
      data-path={row.path}
      onClick={() => void m.open(row.path)}
    >
      <span className="cv-name">{row.name}</span>
      {mark && <span className="cv-mark">{mark === "?" ? "U" : mark}</span>}
    </button>
  );
}
