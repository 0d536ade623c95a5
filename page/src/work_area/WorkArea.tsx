import { useLayoutEffect } from "react";
import { useApp, useAppShallow } from "../state/app_state";
import { active_tab } from "../state/actions";
import type { LayoutNode, Tab } from "../state/types";
import { EmptySpace } from "./EmptySpace";
import { PaneFrame } from "./PaneFrame";
import { Splitter } from "./Splitter";
import { leaf_panes } from "../layout/tree";
import { cell_size, min_node_size, min_pane_size, type Size } from "../layout/pane_size";

// The tab view's padding on each side.
const TAB_PADDING = 6;

function Node({ node, tabId, multi, min }: { node: LayoutNode; tabId: string; multi: boolean; min: Size }) {
  if (node.type === "leaf") return <PaneFrame paneId={node.paneId} multi={multi} />;
  const a = node.ratio * 100;
  // Each side keeps the least room its panes need; the other side gives it.
  const side = (n: LayoutNode, basis: number) => {
    const least = min_node_size(n, min);
    return (
      <div className="split-side" style={{ flexBasis: `calc(${basis}% - 3px)`, minWidth: least.width, minHeight: least.height }}>
        <Node node={n} tabId={tabId} multi={multi} min={min} />
      </div>
    );
  };
  return (
    <div className={`split split-${node.dir}`}>
      {side(node.a, a)}
      <Splitter tabId={tabId} split={node} min={min} />
      {side(node.b, 100 - a)}
    </div>
  );
}

// The room the active tab's panes are drawn in.
export function tab_area(): Size | null {
  const el = document.querySelector<HTMLElement>(".work-column .tab-view");
  if (!el) return null;
  return { width: el.clientWidth - 2 * TAB_PADDING, height: el.clientHeight - 2 * TAB_PADDING };
}

function TabView({ tab }: { tab: Tab }) {
  const multi = leaf_panes(tab.root).length >= 2;
  const font = useAppShallow((s) => ({
    fontSize: s.settings.fontSize,
    lineHeight: s.settings.lineHeight,
    letterSpacing: s.settings.letterSpacing,
  }));
  const min = min_pane_size(cell_size(font));
  const least = min_node_size(tab.root, min);
  // The panels beside the panes give way before a pane drops below its
  // least width.
  useLayoutEffect(() => {
    const root = document.documentElement.style;
    root.setProperty("--panes-min-width", `${least.width + 2 * TAB_PADDING}px`);
    return () => void root.removeProperty("--panes-min-width");
  }, [least.width]);
  if (tab.zoomed && multi) {
    return (
      <div className="tab-view zoomed">
        <PaneFrame paneId={tab.activePaneId} multi={multi} />
      </div>
    );
  }
  return (
    <div className="tab-view">
      <div className="tab-root" style={{ minWidth: least.width, minHeight: least.height }}>
        <Node node={tab.root} tabId={tab.id} multi={multi} min={min} />
      </div>
    </div>
  );
}

// The active space's tab, or the space's start page when it has none.
export function WorkArea() {
  const tab = useApp(active_tab);
  const hasSpace = useApp((s) => s.spaces.some((sp) => sp.id === s.activeSpaceId));
  if (tab) return <TabView key={tab.id} tab={tab} />;
  return hasSpace ? <EmptySpace /> : null;
}
