import { useApp } from "../state/app_state";
import { active_tab } from "../state/actions";
import type { LayoutNode, Tab } from "../state/types";
import { EmptySpace } from "./EmptySpace";
import { PaneFrame } from "./PaneFrame";
import { Splitter } from "./Splitter";
import { leaf_panes } from "../layout/tree";

function Node({ node, tabId, multi }: { node: LayoutNode; tabId: string; multi: boolean }) {
  if (node.type === "leaf") return <PaneFrame paneId={node.paneId} multi={multi} />;
  const a = node.ratio * 100;
  return (
    <div className={`split split-${node.dir}`}>
      <div className="split-side" style={{ flexBasis: `calc(${a}% - 3px)` }}>
        <Node node={node.a} tabId={tabId} multi={multi} />
      </div>
      <Splitter tabId={tabId} split={node} />
      <div className="split-side" style={{ flexBasis: `calc(${100 - a}% - 3px)` }}>
        <Node node={node.b} tabId={tabId} multi={multi} />
      </div>
    </div>
  );
}

function TabView({ tab }: { tab: Tab }) {
  const multi = leaf_panes(tab.root).length >= 2;
  if (tab.zoomed && multi) {
    return (
      <div className="tab-view zoomed">
        <PaneFrame paneId={tab.activePaneId} multi={multi} />
      </div>
    );
  }
  return (
    <div className="tab-view">
      <Node node={tab.root} tabId={tab.id} multi={multi} />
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
