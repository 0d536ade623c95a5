import { memo, useEffect, useRef, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import {
  ChevronDown,
  ChevronRight,
  ClipboardList,
  Code2,
  FolderOpen,
  FolderPlus,
  GitBranch,
  Inbox as InboxIcon,
  Keyboard,
  LayoutGrid,
  PenLine,
  Pin,
  Plus,
  Settings as SettingsIcon,
  X,
} from "lucide-react";
import { activate_space, close_pane, fold_all_spaces, pick_folder_space, reveal_pane, toggle_pin, toggle_space_fold } from "../layout/ops";
import { space_color } from "../state/layout_types";
import { update_settings } from "../settings/update";
import { getState, useApp, useAppShallow } from "../state/app_state";
import { agent_name, set_ui, space_git } from "../state/actions";
import { format_tokens, usage_tooltip } from "../usage_view/format";
import type { AppState, UiState } from "../state/types";
import { relative_age } from "../status/rank";
import { AgentIcon, Badge, SpaceIcon } from "../ui/bits";
import { StatusDot } from "../ui/StatusDot";
import { AGE_PERIOD_MS, useNow } from "../ui/clock";
import { start_space_press, useDrag } from "./drag";
import { agent_lane, agent_pane_label, row_second_line, show_pinned_section, sidebar_css_width, space_summary, summary_trail } from "../layout/sidebar_model";
import { launcher_below, open_space_menu } from "./space_menu";

const PEEK_DELAY_MS = 420;

type Tool = "overview" | "inbox" | "changes" | "code" | "clipboard" | "composer";

// Inbox, Changes, Clipboard and Code share the right side: opening one
// closes the other three. Overview and Composer toggle alone.
export function toggle_tool(tool: Tool): void {
  const ui = getState().ui;
  const open = !ui[tool];
  if (tool === "overview" || tool === "composer") set_ui({ [tool]: open });
  else set_ui({ inbox: false, changes: false, clipboard: false, code: false, [tool]: open } as Partial<UiState>);
}

function Keys({ keys }: { keys: string }) {
  return <span className="tool-keys">{keys}</span>;
}

function ToolRow(props: { tool: Tool; label: string; icon: ReactNode; keys?: string; trail?: ReactNode }) {
  const active = useApp((s) => s.ui[props.tool]);
  return (
    <button className={`tool-row${active ? " active" : ""}`} aria-pressed={active} onClick={() => toggle_tool(props.tool)}>
      {props.icon}
      <span className="tool-label">{props.label}</span>
      {props.trail}
      {props.keys && <Keys keys={props.keys} />}
    </button>
  );
}

function ToolRows() {
  const counts = useAppShallow((s) => {
    let agents = 0;
    let needs = 0;
    for (const p of Object.values(s.panes)) {
      if (p.agentId !== undefined) agents++;
      if (p.state === "needs_you") needs++;
    }
    const space = s.spaces.find((sp) => sp.id === s.activeSpaceId);
    return { agents, needs, changed: space_git(s, space?.id)?.changed ?? 0, clips: s.clips.length };
  });
  const trail = (n: number) => (n > 0 ? <span className="tool-count">{n}</span> : null);
  return (
    <div className="tool-rows">
      <ToolRow tool="overview" label="Overview" icon={<LayoutGrid size={14} />} keys="Ctrl+Shift+M" trail={trail(counts.agents)} />
      <ToolRow
        tool="inbox"
        label="Inbox"
        icon={<InboxIcon size={14} />}
        keys="Ctrl+Shift+A"
        trail={counts.needs > 0 ? <Badge count={counts.needs} attention /> : null}
      />
      <ToolRow tool="changes" label="Changes" icon={<GitBranch size={14} />} keys="Ctrl+Shift+G" trail={trail(counts.changed)} />
      <ToolRow tool="code" label="Code" icon={<Code2 size={14} />} keys="Ctrl+Shift+I" />
      <ToolRow tool="clipboard" label="Clipboard" icon={<ClipboardList size={14} />} trail={trail(counts.clips)} />
      <ToolRow tool="composer" label="Composer" icon={<PenLine size={14} />} />
    </div>
  );
}

// ---------------------------------------------------------------- agent rows

let peek_timer: ReturnType<typeof setTimeout> | null = null;

function cancel_peek_wait(): void {
  if (peek_timer !== null) clearTimeout(peek_timer);
  peek_timer = null;
}

const AgentRow = memo(function AgentRow({ paneId }: { paneId: string }) {
  const pane = useApp((s) => s.panes[paneId]);
  const name = useApp((s) => (s.panes[paneId] ? (agent_name(s, s.panes[paneId]) ?? "") : ""));
  const focused = useApp((s) => s.focusedPaneId === paneId);
  const now = useNow(AGE_PERIOD_MS);
  const row = useRef<HTMLDivElement>(null);
  useEffect(() => () => cancel_peek_wait(), []);
  if (!pane) return null;
  const second = row_second_line(pane);
  const enter = () => {
    cancel_peek_wait();
    peek_timer = setTimeout(() => {
      peek_timer = null;
      const el = row.current;
      if (!el || document.body.classList.contains("dragging-space")) return;
      set_ui({ peek: { paneId, y: el.getBoundingClientRect().top } });
    }, PEEK_DELAY_MS);
  };
  const leave = () => {
    cancel_peek_wait();
    if (getState().ui.peek?.paneId === paneId) set_ui({ peek: null });
  };
  const press = (e: MouseEvent) => {
    if (e.button !== 0 || (e.target instanceof Element && e.target.closest("button"))) return;
    cancel_peek_wait();
    set_ui({ peek: null });
    reveal_pane(paneId);
  };
  return (
    <div
      ref={row}
      className={`agent-row st-row-${pane.state}${focused ? " focused" : ""}`}
      data-pane-id={paneId}
      role="button"
      tabIndex={-1}
      onMouseEnter={enter}
      onMouseLeave={leave}
      onMouseDown={press}
    >
      <AgentIcon agentId={pane.agentId ?? ""} />
      <div className="agent-text">
        <span className="agent-title" dir="auto">{agent_pane_label(pane.title, name)}</span>
        <span className={`agent-line${second.attention ? " attention" : ""}`} dir="auto">{second.text}</span>
      </div>
      <span className="agent-trail">
        {pane.usage && (
          <span className="agent-tokens" data-tip={usage_tooltip(pane.usage)}>
            {format_tokens(pane.usage.tokens)}
          </span>
        )}
        <StatusDot state={pane.state} />
        <span className="age">{relative_age(pane.stateSince, now)}</span>
      </span>
      <button className="row-btn close" aria-label="Close agent" data-tip="Close agent" onClick={() => close_pane(paneId)}>
        <X size={12} />
      </button>
    </div>
  );
});

function StartAgentButton({ spaceId, label }: { spaceId: string; label: string }) {
  return (
    <button
      className="start-agent"
      onClick={(e) => {
        const el = e.currentTarget;
        activate_space(spaceId);
        launcher_below(el);
      }}
    >
      <Plus size={12} /> {label}
    </button>
  );
}

function Lane({ spaceId, emptyLabel }: { spaceId: string; emptyLabel: string }) {
  const ids = useAppShallow((s) => agent_lane(Object.values(s.panes), spaceId));
  const active = useApp((s) => s.activeSpaceId === spaceId);
  if (ids.length === 0) return active ? <StartAgentButton spaceId={spaceId} label={emptyLabel} /> : null;
  return (
    <div className="agent-lane">
      {ids.map((id) => (
        <AgentRow key={id} paneId={id} />
      ))}
    </div>
  );
}

// ---------------------------------------------------------------- spaces

function useSpace(spaceId: string) {
  return useAppShallow((s: AppState) => {
    const sp = s.spaces.find((x) => x.id === spaceId);
    const git = space_git(s, spaceId);
    return {
      name: sp?.name ?? "",
      color: sp?.color ?? 0,
      pinned: !!sp?.pinned,
      collapsed: !!sp?.collapsed,
      repo: !!git?.isRepo,
      branch: git?.branch ?? null,
      active: s.activeSpaceId === spaceId,
    };
  });
}

function useDropMark(spaceId: string) {
  return useDrag((d) => {
    if (d.dragId === spaceId) return " dragged";
    if (d.target?.id === spaceId) return d.target.after ? " drop-after" : " drop-before";
    return "";
  });
}

function context_menu(spaceId: string) {
  return (e: MouseEvent) => {
    e.preventDefault();
    open_space_menu(spaceId, e.clientX, e.clientY);
  };
}

const Tile = memo(function Tile({ spaceId }: { spaceId: string }) {
  const sp = useSpace(spaceId);
  const sum = useAppShallow((s) => space_summary(Object.values(s.panes), spaceId));
  const mark = useDropMark(spaceId);
  return (
    <div
      className={`space-tile${sp.active ? " active" : ""}${mark}`}
      data-space-id={spaceId}
      data-space-kind="tile"
      role="button"
      tabIndex={0}
      aria-label={sp.name}
      data-tip={sp.branch ? `${sp.name} · ${sp.branch}` : sp.name}
      style={{ borderColor: sp.active ? space_color(sp.color) : undefined }}
      onMouseDown={(e) => start_space_press(e, spaceId)}
      onClick={() => activate_space(spaceId)}
      onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && activate_space(spaceId)}
      onContextMenu={context_menu(spaceId)}
    >
      <span className="space-mark" style={{ background: space_color(sp.color) }} />
      <SpaceIcon repo={sp.repo} size={13} />
      <span className="tile-name" dir="auto">{sp.name}</span>
      {sum.needs > 0 ? <Badge count={sum.needs} attention /> : sum.working > 0 ? <StatusDot state="working" /> : null}
    </div>
  );
});

function PinnedSection() {
  const dragging = useDrag((d) => d.dragId !== null);
  const target = useDrag((d) => (d.target?.zone === "pinned" ? "target" : ""));
  const pinned = useAppShallow((s) => s.spaces.filter((sp) => sp.pinned).map((sp) => sp.id));
  const shown = useApp((s) => show_pinned_section(s.spaces, dragging));
  const activePinned = useApp((s) => {
    const sp = s.spaces.find((x) => x.id === s.activeSpaceId);
    return sp?.pinned ? sp : null;
  });
  if (!shown) return null;
  return (
    <section className="sb-section" aria-label="Pinned">
      <div className="sb-section-head">
        <span className="sb-section-title">Pinned</span>
      </div>
      <div className={`pinned-grid ${target}`} data-drop-zone="pinned">
        {pinned.map((id) => (
          <Tile key={id} spaceId={id} />
        ))}
        {pinned.length === 0 && <div className="pinned-hint">{dragging ? "Drop here to pin" : "Drag a space here to pin it"}</div>}
      </div>
      {activePinned && (
        <div className="pinned-lane" style={{ borderColor: space_color(activePinned.color) }}>
          <Lane spaceId={activePinned.id} emptyLabel={` Start an agent in ${activePinned.name}`} />
        </div>
      )}
    </section>
  );
}

const SpaceRow = memo(function SpaceRow({ spaceId }: { spaceId: string }) {
  const sp = useSpace(spaceId);
  const sum = useAppShallow((s) => space_summary(Object.values(s.panes), spaceId));
  const mark = useDropMark(spaceId);
  const trail = summary_trail(sum);
  const activate = () => activate_space(spaceId);
  return (
    <div className={`space-row${sp.active ? " active" : ""}${mark}`} data-space-id={spaceId} data-space-kind="row">
      <div
        className="space-head"
        role="button"
        tabIndex={0}
        style={{ borderLeftColor: sp.active ? space_color(sp.color) : undefined }}
        onMouseDown={(e) => start_space_press(e, spaceId)}
        onClick={activate}
        onKeyDown={(e: KeyboardEvent) => {
          if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
          e.preventDefault();
          activate();
        }}
        onContextMenu={context_menu(spaceId)}
      >
        {sum.agents > 0 ? (
          <button
            className="chevron"
            aria-label={sp.collapsed ? "Show agents" : "Fold agents"}
            data-tip={sp.collapsed ? "Show agents" : "Fold agents"}
            onClick={(e) => {
              e.stopPropagation();
              toggle_space_fold(spaceId);
            }}
          >
            {sp.collapsed ? <ChevronRight size={12} /> : <ChevronDown size={12} />}
          </button>
        ) : (
          <span className="chevron-blank" />
        )}
        <span className="space-mark" style={{ background: space_color(sp.color) }} />
        <SpaceIcon repo={sp.repo} size={13} />
        <span className="space-name" dir="auto">{sp.name}</span>
        {sp.branch && <span className="space-branch">{sp.branch}</span>}
        <span className="space-trail" data-trail={trail?.kind ?? ""}>
          {trail?.kind === "needs" && <Badge count={trail.count} attention />}
          {trail?.kind === "working" && (
            <>
              <StatusDot state="working" />
              {trail.count !== null && <span className="trail-count">{trail.count}</span>}
            </>
          )}
          {(trail?.kind === "agents" || trail?.kind === "shells") && <span className="trail-count">{trail.count}</span>}
        </span>
        <button
          className="row-btn"
          aria-label="Pin to top"
          data-tip="Pin to top"
          onClick={(e) => {
            e.stopPropagation();
            toggle_pin(spaceId);
          }}
        >
          <Pin size={12} />
        </button>
        <button
          className="row-btn"
          aria-label="New session here"
          data-tip="New session here"
          onClick={(e) => {
            const el = e.currentTarget;
            activate();
            launcher_below(el);
          }}
        >
          <Plus size={12} />
        </button>
      </div>
      {!sp.collapsed && <Lane spaceId={spaceId} emptyLabel=" Start an agent here" />}
    </div>
  );
});

function SpacesSection() {
  const folded = useApp((s) => s.settings.sidebarCollapsed.includes("spaces"));
  const list = useAppShallow((s) => s.spaces.filter((sp) => !sp.pinned).map((sp) => sp.id));
  const anyPinned = useApp((s) => s.spaces.some((sp) => sp.pinned));
  const allFolded = useApp((s) => {
    const own = s.spaces.filter((sp) => !sp.pinned);
    return own.length > 0 && own.every((sp) => sp.collapsed);
  });
  const waiting = useApp((s) => {
    const unpinned = new Set(s.spaces.filter((sp) => !sp.pinned).map((sp) => sp.id));
    return Object.values(s.panes).filter((p) => p.state === "needs_you" && unpinned.has(p.spaceId)).length;
  });
  const target = useDrag((d) => (d.target?.zone === "list" ? (d.target.id ? "target" : "target end") : ""));
  const flip = () => {
    const cur = getState().settings.sidebarCollapsed;
    update_settings({ sidebarCollapsed: folded ? cur.filter((x) => x !== "spaces") : [...cur, "spaces"] });
  };
  return (
    <section className="sb-section spaces" aria-label="Spaces">
      <div className="sb-section-head">
        <button className="sb-section-toggle" aria-expanded={!folded} onClick={flip}>
          {folded ? <ChevronRight size={12} /> : <ChevronDown size={12} />}
          <span className="sb-section-title">Spaces</span>
          {list.length > 0 && <span className="tool-count">{list.length}</span>}
          {folded && waiting > 0 && <Badge count={waiting} attention />}
        </button>
        <span className="fill" />
        {!folded && list.length > 1 && (
          <button className="row-btn text" onClick={() => fold_all_spaces(!allFolded)}>
            {allFolded ? "Show all agents" : "Fold all agents"}
          </button>
        )}
        <button className="row-btn" aria-label="Open folder as space" data-tip="Open folder as space|Ctrl+Shift+O" onClick={() => void pick_folder_space()}>
          <FolderPlus size={13} />
        </button>
      </div>
      {!folded && (
        <div className={`space-list ${target}`} data-drop-zone="list">
          {list.map((id) => (
            <SpaceRow key={id} spaceId={id} />
          ))}
          {list.length === 0 && (
            <div className="space-list-empty">
              {anyPinned ? "Every space is pinned. Drag one here to unpin it." : "Open a folder to make a space."}
            </div>
          )}
          <div className="space-list-end" aria-hidden="true" />
        </div>
      )}
    </section>
  );
}

export function Sidebar() {
  const width = useApp((s) => s.settings.sidebarWidth);
  return (
    <nav className="sidebar" aria-label="Sidebar" style={{ width: sidebar_css_width(width) }}>
      <div className="sb-actions">
        <button className="sb-action primary" onClick={(e) => launcher_below(e.currentTarget)}>
          <Plus size={14} /> New session
        </button>
        <button className="sb-action" onClick={() => void pick_folder_space()}>
          <FolderOpen size={14} /> Open folder
        </button>
      </div>
      <ToolRows />
      <div className="sb-scroll">
        <PinnedSection />
        <SpacesSection />
      </div>
      <div className="sb-footer">
        <button className="sb-foot-btn" data-tip="Settings|Ctrl+," onClick={() => set_ui({ settings: true, settingsSection: undefined })}>
          <SettingsIcon size={14} /> Settings
        </button>
        <button
          className="row-btn"
          aria-label="Keyboard shortcuts"
          data-tip="Keyboard shortcuts"
          onClick={() => set_ui({ settings: true, settingsSection: "shortcuts" })}
        >
          <Keyboard size={14} />
        </button>
      </div>
    </nav>
  );
}
