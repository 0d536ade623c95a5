import { useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { Bell, Code2, GitBranch, LayoutGrid, Minus, PanelLeft, Plus, Search, Square, Copy, X, ChevronDown } from "lucide-react";
import { plugins } from "../registry/plugins";
import { slots, view_drawn } from "../registry/slots";
import { getState, useApp } from "../state/app_state";
import { active_space, set_ui, space_git } from "../state/actions";
import {
  close_window,
  drag_toggle_maximize,
  is_maximized,
  minimize_window,
  on_resized,
  start_dragging,
  toggle_maximize_window,
} from "../host/window_calls";
import { keep_focus_on_press } from "../keys/focus";
import { sidebar_css_width } from "../layout/sidebar_model";

// A press directly on a marked element (not on a child) moves the window;
// a double click toggles maximise.
function drag_region(e: MouseEvent<HTMLElement>): void {
  if (e.button !== 0 || e.target !== e.currentTarget) return;
  if (e.detail === 2) void drag_toggle_maximize().catch(() => undefined);
  else void start_dragging().catch(() => undefined);
}

function Keys({ keys }: { keys: string }) {
  return (
    <span className="keycaps">
      {keys.split("+").map((k) => (
        <kbd key={k}>{k}</kbd>
      ))}
    </span>
  );
}

function IconButton(props: { tip: string; onClick: (e: MouseEvent<HTMLButtonElement>) => void; children: ReactNode; badge?: number; active?: boolean; attention?: boolean }) {
  const label = props.tip.split("|")[0];
  return (
    <button
      className={`icon-btn${props.active ? " active" : ""}`}
      data-tip={props.tip}
      aria-label={label}
      onClick={props.onClick}
    >
      {props.children}
      {props.badge !== undefined && props.badge > 0 && (
        <span className={`badge${props.attention ? " attention" : ""}`}>{props.badge > 99 ? "99+" : props.badge}</span>
      )}
    </button>
  );
}

// Toggling one of the side panels closes the others.
export function toggle_panel(name: "code" | "changes" | "inbox"): void {
  if (!view_drawn(name)) return;
  const open = !getState().ui[name];
  set_ui({ changes: false, inbox: false, clipboard: false, code: false, [name]: open });
}

export function TitleBar() {
  const sidebar = useApp((s) => s.ui.sidebar);
  const width = useApp((s) => s.settings.sidebarWidth);
  const profile = useApp((s) => s.profile);
  const changed = useApp((s) => {
    const sp = active_space(s);
    return space_git(s, sp?.id)?.changed ?? 0;
  });
  const needing = useApp((s) => Object.values(s.panes).filter((p) => p.state === "needs_you").length);
  const ui = useApp((s) => s.ui);
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    document.documentElement.classList.toggle("maximized", maximized);
  }, [maximized]);
  useEffect(() => {
    const read = () => void is_maximized().then(setMaximized, () => undefined);
    read();
    const off = on_resized(read);
    return () => void off.then((f) => f()).catch(() => undefined);
  }, []);
  const { SpaceSwitcher, TabStrip } = slots as typeof slots & { SpaceSwitcher?: () => ReactNode; TabStrip?: () => ReactNode };
  return (
    <header className="titlebar" onMouseDown={drag_region} onMouseDownCapture={keep_focus_on_press}>
      <div className="window-edge" aria-hidden />
      <div className="brand" style={sidebar ? { width: sidebar_css_width(width) } : undefined} onMouseDown={drag_region}>
        <span className="logo" aria-hidden>
          ◆
        </span>
        {sidebar && (
          <>
            <span className="wordmark" onMouseDown={drag_region}>
              Corvane
            </span>
            {profile && (
              <span className="profile-tag" data-tip="Isolated profile used for automated tests">
                {profile}
              </span>
            )}
            <span className="fill" onMouseDown={drag_region} />
          </>
        )}
        <IconButton tip={`${sidebar ? "Hide sidebar" : "Show sidebar"}|Ctrl+Shift+B`} onClick={() => set_ui({ sidebar: !sidebar })}>
          <PanelLeft size={15} />
        </IconButton>
      </div>
      <div className="titlebar-main" onMouseDown={drag_region}>
        {SpaceSwitcher && <SpaceSwitcher />}
        <span className="sep" />
        {/* The tabs take the room left here; the buttons follow the last one. */}
        <div className="tab-region" onMouseDown={drag_region}>
          {TabStrip && <TabStrip />}
          <IconButton tip="New tab|Ctrl+Shift+T" onClick={() => plugins.new_pane({ where: "tab" })}>
            <Plus size={15} />
          </IconButton>
          <IconButton
            tip="New session|Ctrl+Shift+Space"
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              plugins.open_launcher({ x: r.left, y: r.bottom + 6 });
            }}
          >
            <ChevronDown size={13} />
          </IconButton>
          <span className="fill" onMouseDown={drag_region} />
        </div>
      </div>
      <div className="titlebar-right">
        <button className="search-btn" onClick={() => set_ui({ palette: true })}>
          <Search size={13} />
          <span>Search or run…</span>
          <Keys keys="Ctrl+Shift+P" />
        </button>
        {!sidebar && (
          <>
            <IconButton tip="Overview|Ctrl+Shift+M" active={ui.overview} onClick={() => view_drawn("overview") && set_ui({ overview: !ui.overview })}>
              <LayoutGrid size={15} />
            </IconButton>
            <IconButton tip="Code|Ctrl+Shift+I" active={ui.code} onClick={() => toggle_panel("code")}>
              <Code2 size={15} />
            </IconButton>
            <IconButton tip="Changes|Ctrl+Shift+G" active={ui.changes} badge={changed} onClick={() => toggle_panel("changes")}>
              <GitBranch size={15} />
            </IconButton>
          </>
        )}
        <IconButton tip="Inbox|Ctrl+Shift+A" active={ui.inbox} badge={needing} attention onClick={() => toggle_panel("inbox")}>
          <Bell size={15} />
        </IconButton>
        <div className="captions">
          <button className="caption" aria-label="Minimize" data-tip="Minimize" onClick={() => void minimize_window().catch(() => undefined)}>
            <Minus size={14} />
          </button>
          <button
            className="caption"
            aria-label={maximized ? "Restore" : "Maximize"}
            data-tip={maximized ? "Restore" : "Maximize"}
            onClick={() => void toggle_maximize_window().catch(() => undefined)}
          >
            {maximized ? <Copy size={12} /> : <Square size={12} />}
          </button>
          <button className="caption close" aria-label="Close" data-tip="Close" onClick={() => void close_window().catch(() => undefined)}>
            <X size={15} />
          </button>
        </div>
      </div>
    </header>
  );
}
