// Go to file (Ctrl+P): every file of the folder, ranked by a fuzzy match.
import { useEffect, useRef, useState } from "react";
import { host_api } from "../host/host_api";
import { useLayer } from "../ui/layer";
import { base_name, parent_folder, rank_files } from "./logic";

export function GoToFile({ root, onOpen, onClose }: { root: string; onOpen: (p: string) => void; onClose: () => void }) {
  const [files, setFiles] = useState<string[] | null>(null);
  const [query, setQuery] = useState("");
  const [sel, setSel] = useState(0);
  useEffect(() => {
    let live = true;
    host_api.codeListFiles(root).then(
      (f) => live && setFiles(f),
      () => live && setFiles([]),
    );
    return () => {
      live = false;
    };
  }, [root]);
  const shown = files ? rank_files(files, query) : [];
  const layer = useRef<HTMLDivElement>(null);
  useLayer(layer);
  const pick = (p: string) => {
    onOpen(p);
    onClose();
  };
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
            if (shown[sel]) pick(shown[sel]);
          } else if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            onClose();
          }
        }}
      />
      <div className="cv-quick-list">
        {files === null ? (
          <div className="cv-hint">Listing files…</div>
        ) : shown.length === 0 ? (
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
