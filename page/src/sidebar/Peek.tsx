import { useEffect, useState } from "react";
import { useApp } from "../state/app_state";
import { agent_name } from "../state/actions";
import { STATUS_LABELS } from "../status/labels";
import { plugins } from "../registry/plugins";
import { AgentIcon } from "../ui/bits";
import { StatusDot } from "../ui/StatusDot";
import { pane_title, peek_top, sidebar_css_width } from "../layout/sidebar_model";

const PEEK_REFRESH_MS = 600;
const PEEK_LINES = 12;
const PEEK_GAP_PX = 12;

// The screen lines of a pane, read again every 600 ms while shown, and only
// when its screen changed.
function useScreen(paneId: string, started: boolean): string[] {
  const [lines, setLines] = useState<string[]>(() => (started ? plugins.last_screen_lines(paneId, PEEK_LINES) : []));
  useEffect(() => {
    if (!started) return;
    let seen = plugins.screen_version(paneId);
    setLines(plugins.last_screen_lines(paneId, PEEK_LINES));
    const timer = setInterval(() => {
      const v = plugins.screen_version(paneId);
      if (v === seen) return;
      seen = v;
      setLines(plugins.last_screen_lines(paneId, PEEK_LINES));
    }, PEEK_REFRESH_MS);
    return () => clearInterval(timer);
  }, [paneId, started]);
  return lines;
}

function PeekCard({ paneId, y }: { paneId: string; y: number }) {
  const pane = useApp((s) => s.panes[paneId]);
  const name = useApp((s) => (s.panes[paneId] ? (agent_name(s, s.panes[paneId]) ?? "") : ""));
  const sidebar = useApp((s) => (s.ui.sidebar ? sidebar_css_width(s.settings.sidebarWidth) : "0px"));
  const started = pane?.ptyId !== undefined;
  const lines = useScreen(paneId, started);
  if (!pane) return null;
  return (
    <div className="peek agent-card" role="tooltip" aria-label="Agent preview" style={{ left: `calc(${sidebar} + ${PEEK_GAP_PX}px)`, top: peek_top(y, window.innerHeight) }}>
      <div className="card-head">
        <AgentIcon agentId={pane.agentId ?? ""} size={16} />
        <div className="card-titles">
          <span className="card-title" dir="auto">{pane_title(pane.title, name)}</span>
          <span className="card-sub">{name}</span>
        </div>
        <span className={`state-chip st-chip-${pane.state}`}>
          <StatusDot state={pane.state} />
          {STATUS_LABELS[pane.state] || "Idle"}
        </span>
      </div>
      <pre className="card-screen peek-screen">{started ? lines.join("\n") : "Not started yet."}</pre>
    </div>
  );
}

export function Peek() {
  const peek = useApp((s) => s.ui.peek);
  if (!peek) return null;
  return <PeekCard key={peek.paneId} paneId={peek.paneId} y={peek.y} />;
}
