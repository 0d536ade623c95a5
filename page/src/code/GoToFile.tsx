// Go to file (Ctrl+P): every file of the folder, ranked by a fuzzy match.
// The ranking runs in slices between frames; until it ends the list shows
// the last query's results, and Enter picks once it has ended.
import { useEffect, useRef, useState } from "react";
import { host_api } from "../host/host_api";
import { useLayer } from "../ui/layer";
import { FileSearch, type Ranked } from "./file_search";
import { base_name, parent_folder } from "./logic";

export function GoToFile({ root, onOpen, onClose }: { root: string; onOpen: (p: string) => void; onClose: () => void }) {
  const [search, setSearch] = useState<FileSearch | null>(null);
  const [query, setQuery] = useState("");
  const [ranked, setRanked] = useState<Ranked | null>(null);
  const [sel, setSel] = useState(0);
  // Enter pressed while the typed query was still being ranked.
  const pickWhenRanked = useRef(false);
  useEffect(() => {
    let live = true;
    host_api.codeListFiles(root).then(
      (f) => live && setSearch(new FileSearch(f)),
      () => live && setSearch(new FileSearch([])),
    );
    return () => {
      live = false;
    };
  }, [root]);
  useEffect(() => {
    search?.rank(query, setRanked);
    return () => search?.cancel();
  }, [search, query]);
  const shown = ranked?.paths ?? [];
  const current = ranked?.query === query;
  const layer = useRef<HTMLDivElement>(null);
  useLayer(layer);
  const pick = (p: string) => {
    onOpen(p);
    onClose();
  };
  useEffect(() => {
    if (!current || !pickWhenRanked.current) return;
    pickWhenRanked.current = false;
    if (shown[sel]) pick(shown[sel]);
  });
  return (
    <div ref={layer} className="cv-quick" role="dialog" aria-label="Go to file">
      <input
        autoFocus
        onBlur={onClose}
        placeholder="Go to file"
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setSel(0);
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") {
            e.preventDefault();
            setSel((s) => Math.min(s + 1, Math.max(0, shown.length - 1)));
          } else if (e.key === "ArrowUp") {
            e.preventDefault();
            setSel((s) => Math.max(0, s - 1));
          } else if (e.key === "Enter") {
            e.preventDefault();
            if (!current) pickWhenRanked.current = true;
            else if (shown[sel]) pick(shown[sel]);
          } else if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            onClose();
          }
        }}
      />
      <div className="cv-quick-list" data-query={ranked?.query}>
        {!search ? (
          <div className="cv-hint">Listing files…</div>
        ) : ranked && shown.length === 0 ? (
          <div className="cv-hint">No matching files</div>
        ) : (
          shown.map((p, i) => (
            <div
              key={p}
              className={`cv-quick-row${i === sel ? " selected" : ""}`}
              onMouseEnter={() => setSel(i)}
              onMouseDown={(e) => {
                e.preventDefault();
                pick(p);
              }}
            >
              <span className="cv-name">{base_name(p)}</span> <span className="cv-folder">{parent_folder(p)}</span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
