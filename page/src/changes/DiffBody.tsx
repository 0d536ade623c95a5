import { useMemo, useRef } from "react";
import { useScrollBox } from "../ui/scroll_box";
import { diff_layout, diff_rows, diff_window, more_characters } from "./rows";

// The diff's rows, only those near sight drawn; the body keeps the whole
// diff's height and width so both scroll bars tell the truth.
export function DiffBody({ text }: { text: string }) {
  const rows = useMemo(() => diff_rows(text), [text]);
  const layout = useMemo(() => diff_layout(rows), [rows]);
  const box = useRef<HTMLDivElement>(null);
  const view = useScrollBox(box);
  const { first, end } = diff_window(layout.starts, view.top, view.height);
  const height = layout.starts[rows.length];
  return (
    <div ref={box} className="diff-body" data-rows={rows.length}>
      <div className="diff-rows" style={{ height, paddingTop: layout.starts[first], minWidth: `calc(${layout.columns}ch + 16px)` }}>
        {rows.slice(first, end).map((r, i) => (
          <div key={first + i} className={`diff-line ${r.cls}`}>
            {r.text === "" ? " " : r.text}
            {r.more !== undefined && <span className="diff-more">{more_characters(r.more)}</span>}
          </div>
        ))}
      </div>
    </div>
  );
}
