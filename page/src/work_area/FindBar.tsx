import { ChevronUp, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { plugins, type FindResult } from "../registry/plugins";
import { set_ui } from "../state/actions";

// The find bar of a pane: searches as the user types, Enter for the next
// match, Shift+Enter or Previous for the one before.
export function FindBar({ paneId }: { paneId: string }) {
  const [query, setQuery] = useState("");
  const [result, setResult] = useState<FindResult | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const latest = useRef(0);

  useEffect(() => field.current?.focus(), []);

  const search = (text: string, direction: "first" | "next" | "previous") => {
    const ticket = ++latest.current;
    void plugins.find_in_terminal(paneId, text, direction).then(
      (r) => ticket === latest.current && setResult(text === "" ? null : r),
      () => ticket === latest.current && setResult(null),
    );
  };

  const close = () => {
    void plugins.find_in_terminal(paneId, "", "first").catch(() => undefined);
    set_ui({ search: null });
    plugins.focus_terminal(paneId);
  };

  const miss = query !== "" && result !== null && result.count === 0;
  return (
    <div className={`find-bar${miss ? " find-miss" : ""}`}>
      <input
        ref={field}
        value={query}
        placeholder="Find in terminal"
        aria-label="Find in terminal"
        spellCheck={false}
        onChange={(e) => {
          setQuery(e.target.value);
          search(e.target.value, "first");
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            search(query, e.shiftKey ? "previous" : "next");
          } else if (e.key === "Escape") {
            e.preventDefault();
            close();
          }
        }}
      />
      <span className="find-count">
        {query === "" || result === null ? "" : result.count === 0 ? "No results" : `${result.index} of ${result.count}`}
      </span>
      <button type="button" className="icon-button" aria-label="Previous" title="Previous" onClick={() => search(query, "previous")}>
        <ChevronUp size={14} aria-hidden />
      </button>
      <button type="button" className="icon-button" aria-label="Close" title="Close" onClick={close}>
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}
