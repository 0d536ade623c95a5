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
import { tab_detail, tab_dot, tab_label, tab_pane } from "../layout/sidebar_model";

const FADE_PX = 2;
// The width of the edge fades: a revealed tab ends clear of them.
const FADE_WIDTH = 24;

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
    { label: "Split right", hint: "Ctrl+Shift+D", action: split("right") },
    { label: "Split down", hint: "Ctrl+Shift+E", action: split("down") },
    { label: "", separator: true },
    { label: "Close tab", hint: "Ctrl+Shift+W", danger: true, action: () => close_tab(tabId) },
  ];
  open_menu({ x, y, items, tabId });
}

const TabItem = memo(function TabItem({ tabId }: { tabId: string }) {
  const view = useAppShallow((s) => tab_view(s, tabId) ?? { label: "", agent: null, count: 0, dot: null, active: false });
  const el = useRef<HTMLDivElement>(null);
  return (
    <div
      ref={el}
      className={`tab${view.active ? " active" : ""}`}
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

// Scrolls the strip alone (not the title bar around it) so the tab shows
// whole, clear of the fade.
function reveal_tab(strip: HTMLElement, tab: HTMLElement): void {
  const left = tab.offsetLeft;
  const right = left + tab.offsetWidth;
  if (left - FADE_WIDTH < strip.scrollLeft) strip.scrollLeft = Math.max(0, left - FADE_WIDTH);
  else if (right + FADE_WIDTH > strip.scrollLeft + strip.clientWidth) strip.scrollLeft = right + FADE_WIDTH - strip.clientWidth;
}

export function TabStrip() {
  const ids = useAppShallow((s) => s.tabs.filter((t) => t.spaceId === s.activeSpaceId).map((t) => t.id));
  const activeId = useApp((s) => active_space(s)?.activeTabId);
  const strip = useRef<HTMLDivElement>(null);
  const [fade, setFade] = useState({ left: false, right: false });
  const measure = () => {
    const el = strip.current;
    if (!el) return;
    const next = { left: el.scrollLeft > FADE_PX, right: el.scrollWidth - el.clientWidth - el.scrollLeft > FADE_PX };
    setFade((cur) => (cur.left === next.left && cur.right === next.right ? cur : next));
  };
  const reveal_active = () => {
    const el = strip.current;
    const tab = el?.querySelector<HTMLElement>(`[data-tab-id="${getState().spaces.find((sp) => sp.id === getState().activeSpaceId)?.activeTabId}"]`);
    if (el && tab) reveal_tab(el, tab);
    measure();
  };
  useLayoutEffect(reveal_active, [activeId, ids.length]);
  useEffect(() => {
    const el = strip.current;
    if (!el) return;
    // A narrower window keeps the active tab in view too.
    const ro = new ResizeObserver(reveal_active);
    ro.observe(el);
    // Non-passive so the page itself does not scroll.
    const wheel = (e: WheelEvent) => {
      const d = e.deltaY + e.deltaX;
      if (d === 0) return;
      e.preventDefault();
      el.scrollLeft += d;
    };
    el.addEventListener("wheel", wheel, { passive: false });
    return () => {
      ro.disconnect();
      el.removeEventListener("wheel", wheel);
    };
  }, []);
  const overflow = fade.left || fade.right;
  return (
    <>
      <div className={`tab-strip-wrap${fade.left ? " fade-left" : ""}${fade.right ? " fade-right" : ""}`}>
        <div className="tab-strip" role="tablist" aria-label="Tabs" ref={strip} onScroll={measure}>
          {ids.map((id) => (
            <TabItem key={id} tabId={id} />
          ))}
        </div>
      </div>
      {overflow && (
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
    items.push({ label: "", separator: true }, { label: "Open folder as space…", hint: "Ctrl+Shift+O", action: () => void pick_folder_space() });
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
