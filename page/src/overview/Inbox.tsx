import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { Inbox as InboxIcon, X } from "lucide-react";
import { reveal_pane } from "../layout/ops";
import type { Pane } from "../state/layout_types";
import { useApp, useAppShallow } from "../state/app_state";
import { agent_name, set_ui } from "../state/actions";
import { STATUS_LABELS, strip_title_marks } from "../status/labels";
import { relative_age } from "../status/rank";
import { AgentIcon } from "../ui/bits";
import { StatusDot } from "../ui/StatusDot";
import { AGE_PERIOD_MS, useNow } from "../ui/clock";
import { agent_panes, inbox_filter, inbox_order, inbox_subtitle, state_counts, type InboxFilter } from "./model";
import { useLentKeyboard } from "../ui/layer";
import { Segmented } from "../ui/Segmented";

const InboxRow = memo(function InboxRow({ pane, selected, now }: { pane: Pane; selected: boolean; now: number }) {
  const name = useApp((s) => agent_name(s, pane) ?? "");
  const space = useApp((s) => s.spaces.find((sp) => sp.id === pane.spaceId)?.name);
  const title = strip_title_marks(pane.title) || name;
  return (
    <div
      className={`inbox-row${pane.state === "needs_you" ? " attention" : ""}${selected ? " selected" : ""}`}
      role="option"
      aria-selected={selected}
      data-pane-id={pane.id}
      onClick={() => reveal_pane(pane.id)}
    >
      <AgentIcon agentId={pane.agentId ?? ""} size={16} />
      <div className="inbox-text">
        <div className="inbox-line">
          <span className="inbox-title" dir="auto">{title}</span>
          <span className="age">{relative_age(pane.stateSince, now)}</span>
        </div>
        <div className="inbox-meta">
          <StatusDot state={pane.state} />
          <span>{STATUS_LABELS[pane.state] || "Idle"}</span>
          <span>· {name}</span>
          {space !== undefined && <span>· {space}</span>}
        </div>
      </div>
    </div>
  );
});

function InboxPanel() {
  const agents = useAppShallow((s) => agent_panes(s.panes));
  const [filter, setFilter] = useState<InboxFilter>("all");
  const [selected, setSelected] = useState(0);
  const now = useNow(AGE_PERIOD_MS);
  const list = useRef<HTMLDivElement>(null);
  const counts = state_counts(agents);
  const rows = useMemo(() => inbox_order(inbox_filter(agents, filter)), [agents, filter]);

  const panel = useRef<HTMLElement>(null);
  useLentKeyboard(panel);
  useEffect(() => {
    list.current?.querySelector(".inbox-row.selected")?.scrollIntoView({ block: "nearest" });
  }, [selected]);

  const key = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown") setSelected((i) => Math.min(i + 1, rows.length - 1));
    else if (e.key === "ArrowUp") setSelected((i) => Math.max(0, i - 1));
    else if (e.key === "Enter" && rows[selected]) reveal_pane(rows[selected].id);
    else return;
    e.preventDefault();
  };
  const options: { value: InboxFilter; label: string; count: number }[] = [
    { value: "all", label: "All", count: counts.all },
    { value: "needs", label: "Input", count: counts.needs },
    { value: "working", label: "Working", count: counts.working },
    { value: "done", label: "Done", count: counts.done },
  ];
  return (
    <aside className="side-panel inbox" aria-label="Inbox" data-keyboard-home ref={panel}>
      <div className="panel-head">
        <InboxIcon size={15} />
        <div className="panel-titles">
          <span className="panel-title">Inbox</span>
          <span className="panel-sub">{inbox_subtitle(counts.needs)}</span>
        </div>
        <button className="row-btn" aria-label="Close" data-tip="Close|Esc" onClick={() => set_ui({ inbox: false })}>
          <X size={14} />
        </button>
      </div>
      <Segmented
        options={options}
        value={filter}
        onChange={(v) => {
          setFilter(v);
          setSelected(0);
        }}
      />
      <div className="inbox-list" role="listbox" aria-label="Agents" tabIndex={-1} ref={list} onKeyDown={key} data-autofocus>
        {rows.map((p, i) => (
          <InboxRow key={p.id} pane={p} selected={i === selected} now={now} />
        ))}
        {rows.length === 0 &&
          (agents.length === 0 ? (
            <div className="empty-state">
              <strong>No agents running</strong>
              <span>Agents you start appear here with their status. You're notified when one needs your input.</span>
            </div>
          ) : (
            <div className="empty-state">
              <strong>Nothing here</strong>
              <span>No agents match this filter.</span>
            </div>
          ))}
      </div>
    </aside>
  );
}

// Mounted while open, so the filter starts at "All" each time.
export function Inbox() {
  const open = useApp((s) => s.ui.inbox);
  return open ? <InboxPanel /> : null;
}
