import { memo, useEffect, useRef, useState } from "react";
import { X } from "lucide-react";
import { reveal_pane } from "../layout/ops";
import type { Pane } from "../state/layout_types";
import { useApp, useAppShallow } from "../state/app_state";
import { agent_name, set_ui } from "../state/actions";
import { STATUS_LABELS } from "../status/labels";
import { relative_age } from "../status/rank";
import { AgentIcon } from "../ui/bits";
import { StatusDot } from "../ui/StatusDot";
import { pane_title } from "../layout/sidebar_model";
import { plugins } from "../registry/plugins";
import {
  agent_panes,
  card_screen,
  card_subtitle,
  move_selection,
  overview_filter,
  overview_order,
  overview_stats,
  state_counts,
  type OverviewFilter,
} from "./model";
import { useLentKeyboard } from "../ui/layer";
import { Segmented } from "../ui/Segmented";

const REDRAW_MS = 700;
const CARD_LINES = 16;

function open_card(paneId: string): void {
  set_ui({ overview: false });
  reveal_pane(paneId);
}

// The card's screen text, read from the terminal's buffer only when the
// pane's screen version or its process changed since the last read.
function useCardScreen(paneId: string, ptyId: number | undefined, resumes: boolean, tick: number): string {
  const cache = useRef<{ version: number; ptyId: number | undefined; text: string } | null>(null);
  void tick;
  const version = plugins.screen_version(paneId);
  const c = cache.current;
  if (!c || c.version !== version || c.ptyId !== ptyId) {
    const started = ptyId !== undefined;
    const lines = started ? plugins.last_screen_lines(paneId, CARD_LINES) : [];
    cache.current = { version, ptyId, text: card_screen(started, lines, resumes) };
  }
  return cache.current!.text;
}

const Card = memo(function Card(props: { pane: Pane; selected: boolean; tick: number; now: number }) {
  const { pane } = props;
  const name = useApp((s) => agent_name(s, pane) ?? "");
  const space = useApp((s) => s.spaces.find((sp) => sp.id === pane.spaceId)?.name);
  const screen = useCardScreen(pane.id, pane.ptyId, !!pane.resume, props.tick);
  const el = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (props.selected) el.current?.scrollIntoView({ block: "nearest" });
  }, [props.selected]);
  return (
    <div
      ref={el}
      className={`agent-card ov-card${pane.state === "needs_you" ? " attention" : ""}${props.selected ? " selected" : ""}`}
      role="button"
      aria-label={pane_title(pane.title, name)}
      data-pane-id={pane.id}
      onClick={() => open_card(pane.id)}
    >
      <div className="card-head">
        <AgentIcon agentId={pane.agentId ?? ""} size={16} />
        <div className="card-titles">
          <span className="card-title" dir="auto">{pane_title(pane.title, name)}</span>
          <span className="card-sub">{card_subtitle(name, space, pane)}</span>
        </div>
        <span className={`state-chip st-chip-${pane.state}`}>
          <StatusDot state={pane.state} />
          {STATUS_LABELS[pane.state] || "Idle"}
          <span className="age">{relative_age(pane.stateSince, props.now)}</span>
        </span>
      </div>
      <div className="ov-screen-clip">
        <pre className="card-screen ov-screen">{screen}</pre>
      </div>
      {pane.activity && <div className="card-activity" dir="auto">{pane.activity}</div>}
    </div>
  );
});

function is_terminal_input(target: EventTarget | null): boolean {
  return target instanceof Element && target.classList.contains("xterm-helper-textarea");
}

function OverviewDialog() {
  const agents = useAppShallow((s) => agent_panes(s.panes));
  const [filter, setFilter] = useState<OverviewFilter>("all");
  const [selected, setSelected] = useState(0);
  const [tick, setTick] = useState(0);
  const dialog = useRef<HTMLDivElement>(null);
  const counts = state_counts(agents);
  const cards = overview_order(overview_filter(agents, filter));
  const now = Date.now();
  const view = useRef({ cards, selected });
  view.current = { cards, selected };

  useEffect(() => {
    const timer = setInterval(() => setTick((t) => t + 1), REDRAW_MS);
    return () => clearInterval(timer);
  }, []);
  useLentKeyboard(dialog);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.defaultPrevented || is_terminal_input(e.target) || e.ctrlKey || e.altKey || e.metaKey) return;
      if (e.target instanceof Element && e.target.closest(".side-panel")) return;
      const { cards: list, selected: at } = view.current;
      if (e.key === "Enter") {
        if (list[at]) open_card(list[at].id);
      } else if (["ArrowRight", "ArrowDown", "ArrowLeft", "ArrowUp"].includes(e.key)) {
        setSelected(move_selection(at, list.length, e.key));
      } else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, []);

  const options: { value: OverviewFilter; label: string; count?: number }[] = [
    { value: "all", label: "All", count: counts.all },
    { value: "attention", label: "Needs attention", count: counts.needs + counts.done },
    { value: "working", label: "Working", count: counts.working },
  ];
  return (
    <div className="overview" role="dialog" aria-label="Agent overview" tabIndex={-1} ref={dialog}>
      <div className="ov-head">
        <div className="ov-head-items">
          <span className="ov-title">Overview</span>
          <span className="ov-stats">{overview_stats(counts)}</span>
          <Segmented options={options} value={filter} onChange={setFilter} />
          <span className="fill" />
          <span className="ov-hint">
            <kbd>↵</kbd> open
          </span>
        </div>
        <button className="row-btn" aria-label="Close" data-tip="Close|Esc" onClick={() => set_ui({ overview: false })}>
          <X size={15} />
        </button>
      </div>
      {cards.length > 0 ? (
        <div className="ov-grid">
          {cards.map((p, i) => (
            <Card key={p.id} pane={p} selected={i === selected} tick={tick} now={now} />
          ))}
        </div>
      ) : (
        <div className="empty-state ov-empty">
          <strong>{agents.length === 0 ? "No agents running" : "Nothing matches this filter"}</strong>
          <span>Every agent you start, in any space, shows up here with a live view of its screen.</span>
        </div>
      )}
    </div>
  );
}

// Mounted while open, so the filter and the selection start afresh.
export function Overview() {
  const open = useApp((s) => s.ui.overview);
  return open ? <OverviewDialog /> : null;
}
