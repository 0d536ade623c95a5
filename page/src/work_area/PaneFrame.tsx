import { useLayoutEffect, useRef, type RefObject } from "react";
import { Columns2, Download, Ellipsis, Maximize2, Minimize2, Rows2, SquareTerminal, X } from "lucide-react";
import { format_tokens, usage_tooltip } from "../usage_view/format";
import { slots } from "../registry/slots";
import { useApp } from "../state/app_state";
import { StatusDot } from "../ui/StatusDot";
import { AgentIcon } from "../ui/AgentIcon";
import { agent_name, open_menu, shell_profile } from "../state/actions";
import type { AppState, MenuItem, Pane } from "../state/types";
import { STATUS_LABELS, strip_title_marks } from "../status/labels";
import { FindBar } from "./FindBar";
import { close_pane, focus_pane, reveal_pane, split_focused, toggle_zoom } from "../layout/ops";
import { tilde } from "../layout/paths";
import { fit_header } from "./header_fit";

// The header's padding, and the space between its parts.
const HEADER_PADDING = 10 + 6;
const PART_GAP = 8;

const shown = (el: Element | null): el is Element => el instanceof Element && el.getClientRects().length > 0;

// An element's width with its text whole, to the next pixel up: a width
// rounded down would cut the text's last fraction of a pixel.
function whole_width(el: Element): number {
  const range = document.createRange();
  range.selectNodeContents(el);
  const st = getComputedStyle(el);
  const frame = ["paddingLeft", "paddingRight", "borderLeftWidth", "borderRightWidth"].reduce(
    (w, k) => w + (parseFloat(st[k as "paddingLeft"]) || 0),
    0,
  );
  return Math.ceil(range.getBoundingClientRect().width + frame);
}

// A part's natural width with the space before each of its pieces.
function natural(el: Element | null, gap: number): number {
  if (!el) return 0;
  if (el.children.length === 0) return whole_width(el) + gap;
  let w = 0;
  for (const child of el.children) w += whole_width(child) + gap;
  return w;
}

// Fits a header's parts to its width: each part's width is written on it
// directly, so a new width is fitted in the same frame, before it is
// painted, without drawing the pane again.
function fit_parts(h: HTMLElement): void {
  const q = (sel: string) => h.querySelector<HTMLElement>(`:scope > ${sel}`);
  const icon = q(".pane-icon");
  const status = q(".pane-status");
  const actions = q(".pane-actions");
  const name = q(".pane-name");
  const about = q(".pane-about");
  const where = q(".pane-where");
  const word = status?.querySelector<HTMLElement>(".pane-status-word") ?? null;
  const dot = status?.querySelector(".st");
  // Widths are fractions of a pixel; a pixel to spare keeps the name whole.
  let room = h.getBoundingClientRect().width - HEADER_PADDING - 1;
  if (shown(icon)) room -= icon.getBoundingClientRect().width + PART_GAP;
  if (status) room -= PART_GAP + (dot?.getBoundingClientRect().width ?? 0);
  if (shown(actions)) room -= actions.getBoundingClientRect().width + PART_GAP;
  const fit = fit_header(room, {
    name: shown(name) ? whole_width(name) : 0,
    word: natural(word, dot ? 5 : 0),
    about: natural(about, PART_GAP),
    where: natural(where, PART_GAP),
  });
  if (name) name.style.maxWidth = `${fit.name}px`;
  if (about) about.style.maxWidth = `${fit.about}px`;
  if (where) where.style.maxWidth = `${fit.where}px`;
  // A word left out takes no room, the space before it included.
  if (word) word.classList.toggle("left-out", fit.word === 0);
}

// Fits the header whenever it changes size or what it shows changes
// (`drawn`: the header is in the page).
function useHeaderFit(ref: RefObject<HTMLElement | null>, drawn: boolean, content: unknown[]): void {
  const shows = JSON.stringify(content);
  useLayoutEffect(() => {
    if (ref.current) fit_parts(ref.current);
  }, [ref, drawn, shows]);
  useLayoutEffect(() => {
    const h = ref.current;
    if (!h) return;
    const ro = new ResizeObserver(() => fit_parts(h));
    ro.observe(h);
    return () => ro.disconnect();
  }, [ref, drawn]);
}

export function pane_name(s: AppState, pane: Pane): string {
  if (pane.installAgent !== undefined) {
    const agent = s.profiles.agents.find((a) => a.id === pane.installAgent);
    return `Install ${agent?.name ?? pane.installAgent}`;
  }
  if (pane.agentId !== undefined) return agent_name(s, pane) ?? pane.agentId;
  const shell = shell_profile(s, pane);
  if (shell) return shell.name === "Windows PowerShell" ? "PowerShell" : shell.name;
  return "Terminal";
}

type Badge = { text: string; style: "needs_you" | "working" | "done" | "idle" | "exited" };

function pane_badge(pane: Pane): Badge | null {
  if (pane.installAgent !== undefined) {
    if (pane.exited === undefined) return { text: "Installing", style: "working" };
    return pane.exited === 0 ? { text: "Installed", style: "done" } : { text: "Didn't install", style: "needs_you" };
  }
  if (pane.agentId !== undefined && pane.state !== "none") return { text: STATUS_LABELS[pane.state], style: pane.state };
  if (pane.agentId === undefined && pane.exited !== undefined) return { text: "Exited", style: "exited" };
  return null;
}

function ProgressLine({ pane }: { pane: Pane }) {
  const p = pane.progress;
  if (!p || p.state <= 0) return null;
  const kind = p.state === 2 ? " progress-error" : p.state === 3 ? " progress-indeterminate" : "";
  const width = p.state === 3 ? 30 : Math.max(0, Math.min(100, p.value));
  return (
    <div className="pane-progress">
      <div className={`pane-progress-bar${kind}`} style={{ width: `${width}%` }} />
    </div>
  );
}

// A header action: the pane is revealed first.
const revealing = (paneId: string, fn: () => void) => () => {
  reveal_pane(paneId);
  fn();
};

// The header's actions folded into a menu, for a pane too narrow to show
// them all.
function open_pane_actions(paneId: string, el: HTMLElement, multi: boolean, zoomed: boolean): void {
  const r = el.getBoundingClientRect();
  const act = (fn: () => void) => revealing(paneId, fn);
  const items: MenuItem[] = [
    { label: "Split right", shortcut: "Split right", action: act(() => split_focused("right")) },
    { label: "Split down", shortcut: "Split down", action: act(() => split_focused("down")) },
  ];
  if (multi) items.push({ label: zoomed ? "Restore pane" : "Maximize pane", shortcut: "Maximize or restore pane", action: act(toggle_zoom) });
  items.push({ label: "", separator: true }, { label: "Close pane", shortcut: "Close pane", danger: true, action: () => close_pane(paneId) });
  open_menu({ x: r.left, y: r.bottom + 4, items, paneId });
}

function PanePlaceholder() {
  return <div className="pane-placeholder" />;
}

// One pane: header, progress line, find bar and the terminal below.
export function PaneFrame({ paneId, multi }: { paneId: string; multi: boolean }) {
  const pane = useApp((s) => s.panes[paneId]);
  const focused = useApp((s) => s.focusedPaneId === paneId);
  const name = useApp((s) => (s.panes[paneId] ? pane_name(s, s.panes[paneId]) : ""));
  const home = useApp((s) => s.home);
  const dimInactive = useApp((s) => s.settings.dimInactive);
  const zoomed = useApp((s) => s.tabs.find((t) => t.id === s.panes[paneId]?.tabId)?.zoomed ?? false);
  const flash = useApp((s) => (s.ui.flash?.paneId === paneId ? s.ui.flash.text : null));
  const searching = useApp((s) => s.ui.search === paneId);
  const header = useRef<HTMLElement>(null);
  useHeaderFit(header, pane !== undefined, [pane?.title, pane?.state, pane?.cwd, pane?.usage?.tokens, pane?.model, pane?.exited, pane?.provider, name, flash, multi]);
  if (!pane) return null;

  const task = strip_title_marks(pane.title);
  const about = task !== "" && task !== name;
  const badge = pane_badge(pane);
  const Body = slots.PaneBody;
  const Icon = pane.installAgent !== undefined ? Download : SquareTerminal;
  const classes = [
    "pane-frame",
    focused ? "focused" : "",
    pane.state === "needs_you" ? "attention" : "",
    multi && dimInactive && !focused ? "dim" : "",
  ]
    .filter(Boolean)
    .join(" ");
  const act = (fn: () => void) => revealing(paneId, fn);

  return (
    <section
      className={classes}
      data-pane-id={paneId}
      aria-label={name}
      onMouseDown={() => {
        if (!focused) focus_pane(paneId);
      }}
    >
      <header className="pane-header" ref={header} onDoubleClick={() => multi && toggle_zoom()}>
        {pane.agentId !== undefined && pane.installAgent === undefined ? (
          <span className="pane-icon">
            <AgentIcon agentId={pane.agentId} size={14} />
          </span>
        ) : (
          <Icon className="pane-icon" size={14} aria-hidden />
        )}
        <span className="pane-name">
          {name}
        </span>
        {(about || flash !== null || pane.provider !== undefined) && (
          <span className="pane-about">
            {about && (
              <span className="pane-task" dir="auto">
                {task}
              </span>
            )}
            {flash !== null && <span className="pane-flash">{flash}</span>}
            {pane.provider !== undefined && (
              <span
                className="pane-model"
                title={pane.provider === "ollama" ? "Running on a local model (Ollama)" : "Running on OpenRouter"}
              >
                {pane.model ?? pane.provider}
              </span>
            )}
          </span>
        )}
        {badge && (
          <span className={`pane-status status-${badge.style}`} title={badge.text}>
            <StatusDot state={pane.state} />
            <span className="pane-status-word">
              {badge.text}
            </span>
          </span>
        )}
        <span className="pane-where">
          {pane.usage && (
            <span className="pane-tokens" data-tip={usage_tooltip(pane.usage)}>
              {format_tokens(pane.usage.tokens)} tokens
            </span>
          )}
          <span className="pane-cwd" title={pane.cwd}>
            {tilde(pane.cwd, home)}
          </span>
        </span>
        <span className="pane-actions" onDoubleClick={(e) => e.stopPropagation()}>
          <button
            type="button"
            className="icon-button pane-more"
            aria-label="Pane actions"
            aria-haspopup="menu"
            title="Pane actions"
            onClick={(e) => open_pane_actions(paneId, e.currentTarget, multi, zoomed)}
          >
            <Ellipsis size={14} aria-hidden />
          </button>
          <button type="button" className="icon-button pane-fold" aria-label="Split right" title="Split right" onClick={act(() => split_focused("right"))}>
            <Columns2 size={14} aria-hidden />
          </button>
          <button type="button" className="icon-button pane-fold" aria-label="Split down" title="Split down" onClick={act(() => split_focused("down"))}>
            <Rows2 size={14} aria-hidden />
          </button>
          {multi && (
            <button
              type="button"
              className="icon-button pane-fold"
              aria-label={zoomed ? "Restore pane" : "Maximize pane"}
              title={zoomed ? "Restore pane" : "Maximize pane"}
              onClick={act(toggle_zoom)}
            >
              {zoomed ? <Minimize2 size={14} aria-hidden /> : <Maximize2 size={14} aria-hidden />}
            </button>
          )}
          <button type="button" className="icon-button pane-close" aria-label="Close pane" title="Close pane" onClick={() => close_pane(paneId)}>
            <X size={14} aria-hidden />
          </button>
        </span>
      </header>
      <ProgressLine pane={pane} />
      {searching && <FindBar paneId={paneId} />}
      <div className="pane-body">{Body ? <Body paneId={paneId} /> : <PanePlaceholder />}</div>
    </section>
  );
}
