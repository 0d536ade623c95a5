import { memo, useEffect, useLayoutEffect, useRef, useState } from "react";
import { ChevronDown, ChevronsUpDown, X } from "lucide-react";
import { activate_space, activate_tab, close_tab, pick_folder_space, rename_tab, split_focused } from "../layout/ops";
import { leaf_panes } from "../layout/tree";
import { space_color } from "../state/layout_types";
import { getState, useApp, useAppShallow } from "../state/app_state";
import { active_space, agent_name, shell_profile, open_menu, space_git } from "../state/actions";
import type { AppState, MenuItem } from "../state/types";
import { AgentIcon, ShellIcon } from "../ui/bits";
import { StatusDot } from "../ui/StatusDot";
import { tab_detail, tab_dot, tab_label, tab_pane, tab_window, tabs_that_fit } from "../layout/sidebar_model";

function tab_view(s: AppState, tabId: string) {
  const tab = s.tabs.find((t) => t.id === tabId);
  if (!tab) return null;
  const pane = tab_pane(tab, s.panes);
  const label = tab_label(tab, pane, {
    agentName: pane ? agent_name(s, pane) : undefined,
    shellName: pane ? shell_profile(s, pane)?.name : undefined,
  });
  return {
    label,
    agent: pane?.agentId ?? pane?.installAgent ?? null,
    count: leaf_panes(tab.root).length,
    dot: tab_dot(tab, s.panes),
    active: active_space(s)?.activeTabId === tabId,
  };
}

function tab_menu(tabId: string, x: number, y: number): void {
  const split = (dir: "right" | "down") => () => {
    activate_tab(tabId);
    split_focused(dir);
  };
  const items: MenuItem[] = [
    { label: "Rename tab…", action: () => rename_tab(tabId) },
    { label: "Split right", shortcut: "Split right", action: split("right") },
    { label: "Split down", shortcut: "Split down", action: split("down") },
    { label: "", separator: true },
    { label: "Close tab", danger: true, action: () => close_tab(tabId) },
  ];
  open_menu({ x, y, items, tabId });
}

const TabItem = memo(function TabItem({ tabId, shown }: { tabId: string; shown: boolean }) {
  const view = useAppShallow((s) => tab_view(s, tabId) ?? { label: "", agent: null, count: 0, dot: null, active: false });
  return (
    <div
      className={`tab${view.active ? " active" : ""}${shown ? "" : " tab-out"}`}
      role="tab"
      aria-selected={view.active}
      data-tab-id={tabId}
      onMouseDown={(e) => {
        if (e.button === 1) {
          e.preventDefault();
          close_tab(tabId);
        } else if (e.button === 0 && !(e.target instanceof Element && e.target.closest("button"))) {
          activate_tab(tabId);
        }
      }}
      onDoubleClick={(e) => {
        if (!(e.target instanceof Element && e.target.closest("button"))) rename_tab(tabId);
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        tab_menu(tabId, e.clientX, e.clientY);
      }}
    >
      {view.agent ? <AgentIcon agentId={view.agent} size={13} /> : <ShellIcon size={13} />}
      <span className={`tab-label${view.dot === "needs_you" ? " tab-needs-you" : ""}`} dir="auto">{view.label}</span>
      {view.count > 1 && <span className="tab-count">{view.count}</span>}
      {view.dot && <StatusDot state={view.dot} />}
      <button
        className="tab-close"
        aria-label="Close tab"
        data-tip="Close tab"
        onMouseDown={(e) => e.stopPropagation()}
        onClick={() => close_tab(tabId)}
      >
        <X size={13} strokeWidth={2.25} />
      </button>
    </div>
  );
});

// Every tab of the strip in a menu below the button, for when they do not
// fit, each with what tells it from tabs of the same label.
function open_tab_list(el: HTMLElement): void {
  const r = el.getBoundingClientRect();
  const s = getState();
  const space = active_space(s);
  const items: MenuItem[] = s.tabs
    .filter((t) => t.spaceId === s.activeSpaceId)
    .map((t, i) => ({
      lead: String(i + 1),
      label: tab_view(s, t.id)?.label ?? "",
      detail: tab_detail(t, s.panes, space?.path ?? "", s.home),
      hint: t.id === space?.activeTabId ? "Current" : undefined,
      action: () => activate_tab(t.id),
    }));
  open_menu({ x: r.left, y: r.bottom + 4, items });
}

// The room the strip has for tabs: its region of the title bar less the
// buttons beside it and the space after each (the fill's included), and
// less the tab list's button when that shows.
function tab_room(wrap: HTMLElement, list: boolean): number {
  const region = wrap.parentElement;
  if (!region) return 0;
  const gap = parseFloat(getComputedStyle(region).columnGap) || 0;
  let room = region.clientWidth;
  for (const el of region.children) {
    if (el === wrap || el.classList.contains("tab-list-btn")) continue;
    room -= (el.classList.contains("fill") ? 0 : (el as HTMLElement).offsetWidth) + gap;
  }
  return room - (list ? LIST_BUTTON_PX + gap : 0);
}

// The tab list's button, a little wider than its icon and a two-digit count.
const LIST_BUTTON_PX = 44;

// The active space's tabs: as many whole ones as fit, the active one among
// them; the others are in the tab list. The wheel moves the run along as
// far as it keeps the active tab.
export function TabStrip() {
  const ids = useAppShallow((s) => s.tabs.filter((t) => t.spaceId === s.activeSpaceId).map((t) => t.id));
  const activeId = useApp((s) => active_space(s)?.activeTabId);
  const wrap = useRef<HTMLDivElement>(null);
  const [fit, setFit] = useState(Infinity);
  const [first, setFirst] = useState(0);
  const active = ids.indexOf(activeId ?? "");
  const shown = tab_window(ids.length, active, fit, first);
  const count = useRef(ids.length);
  count.current = ids.length;
  const measure = () => {
    const el = wrap.current;
    if (!el) return;
    const all = tabs_that_fit(tab_room(el, false));
    setFit(all >= count.current ? all : tabs_that_fit(tab_room(el, true)));
  };
  useLayoutEffect(measure, [ids.length]);
  // The run moved to take the active tab stays there.
  useLayoutEffect(() => {
    if (shown.start !== first) setFirst(shown.start);
  }, [shown.start, first]);
  useEffect(() => {
    const el = wrap.current;
    const region = el?.parentElement;
    if (!el || !region) return;
    const ro = new ResizeObserver(measure);
    ro.observe(region);
    // Non-passive so the page itself does not scroll.
    const wheel = (e: WheelEvent) => {
      const d = e.deltaY + e.deltaX;
      if (d === 0) return;
      e.preventDefault();
      setFirst((f) => Math.max(0, f + Math.sign(d)));
    };
    el.addEventListener("wheel", wheel, { passive: false });
    return () => {
      ro.disconnect();
      el.removeEventListener("wheel", wheel);
    };
  }, []);
  const hidden = ids.length - (shown.end - shown.start);
  return (
    <>
      <div className="tab-strip-wrap" ref={wrap}>
        <div className="tab-strip" role="tablist" aria-label="Tabs">
          {ids.map((id, i) => (
            <TabItem key={id} tabId={id} shown={i >= shown.start && i < shown.end} />
          ))}
        </div>
      </div>
      {hidden > 0 && (
        <button
          className="icon-btn tab-list-btn"
          aria-label="All tabs"
          aria-haspopup="menu"
          data-tip={`All tabs (${ids.length})`}
          onClick={(e) => open_tab_list(e.currentTarget)}
        >
          <ChevronsUpDown size={14} />
          <span className="tab-list-count">{ids.length}</span>
        </button>
      )}
    </>
  );
}

export function SpaceSwitcher() {
  const view = useAppShallow((s) => {
    const sp = active_space(s);
    return { name: sp?.name ?? "", color: sp?.color ?? 0, branch: space_git(s, sp?.id)?.branch ?? null, has: !!sp };
  });
  if (!view.has) return null;
  const open = (el: HTMLElement) => {
    const r = el.getBoundingClientRect();
    const s = getState();
    const items: MenuItem[] = s.spaces.map((sp) => ({
      label: sp.name,
      hint: sp.id === s.activeSpaceId ? "Current" : sp.pinned ? "Pinned" : undefined,
      action: () => activate_space(sp.id),
    }));
    items.push({ label: "", separator: true }, { label: "Open folder as space…", shortcut: "Open folder as space", action: () => void pick_folder_space() });
    open_menu({ x: r.left, y: r.bottom + 4, items });
  };
  return (
    <button className="space-switcher" aria-label="Switch space" onClick={(e) => open(e.currentTarget)}>
      <span className="space-mark" style={{ background: space_color(view.color) }} />
      <span className="switcher-name" dir="auto">{view.name}</span>
      {view.branch && <span className="switcher-branch">{view.branch}</span>}
      <ChevronDown size={12} />
    </button>
  );
}
