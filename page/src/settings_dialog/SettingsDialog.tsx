import { X } from "lucide-react";
import { useEffect, useRef, useState, type ComponentType } from "react";
import { getState, useApp } from "../state/app_state";
import { set_ui } from "../state/actions";
import { AgentsPage } from "./AgentsPage";
import { IntegrationsPage } from "./IntegrationsPage";
import { ModelsSection } from "./ModelsSection";
import { AboutPage, AppearancePage, ClipboardPage, GeneralPage, NotificationsPage, ShortcutsPage, TerminalPage } from "./pages";
import { useLayer } from "../ui/layer";

interface PageEntry {
  id: string;
  label: string;
  Page: ComponentType;
}

export const SETTINGS_GROUPS: { label: string; pages: PageEntry[] }[] = [
  {
    label: "App",
    pages: [
      { id: "general", label: "General", Page: GeneralPage },
      { id: "appearance", label: "Appearance", Page: AppearancePage },
      { id: "terminal", label: "Terminal", Page: TerminalPage },
    ],
  },
  {
    label: "Agents",
    pages: [
      { id: "agents", label: "Agents", Page: AgentsPage },
      { id: "models", label: "Models", Page: ModelsSection },
      { id: "notifications", label: "Notifications", Page: NotificationsPage },
    ],
  },
  {
    label: "Tools",
    pages: [
      { id: "clipboard", label: "Clipboard", Page: ClipboardPage },
      { id: "integrations", label: "Integrations", Page: IntegrationsPage },
    ],
  },
  {
    label: "Help",
    pages: [
      { id: "shortcuts", label: "Keyboard shortcuts", Page: ShortcutsPage },
      { id: "about", label: "About", Page: AboutPage },
    ],
  },
];

const ALL_PAGES = SETTINGS_GROUPS.flatMap((g) => g.pages);

export function page_for(id: string | undefined): PageEntry {
  return ALL_PAGES.find((p) => p.id === id) ?? ALL_PAGES[0];
}

export function close_settings(): void {
  set_ui({ settings: false, settingsSection: undefined });
}

function Dialog({ section }: { section?: string }) {
  const [page, setPage] = useState(() => page_for(section));
  const box = useRef<HTMLDivElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  useLayer(layer);
  useEffect(() => setPage(page_for(section)), [section]);
  const { Page } = page;
  return (
    <div ref={layer} className="backdrop settings-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close_settings()}>
      <div
        className="settings-dialog"
        ref={box}
        tabIndex={-1}
        data-autofocus
        role="dialog"
        aria-label="Settings"
        onKeyDown={(e) => {
          if (e.key === "Escape" && !getState().ui.prompt) {
            e.preventDefault();
            close_settings();
          }
        }}
      >
        <nav className="settings-nav" aria-label="Settings pages">
          <div className="settings-nav-title">Settings</div>
          {SETTINGS_GROUPS.map((g) => (
            <div key={g.label} className="settings-nav-group">
              <div className="settings-nav-label">{g.label}</div>
              {g.pages.map((p) => (
                <button
                  key={p.id}
                  data-page={p.id}
                  className={`settings-nav-item${p.id === page.id ? " active" : ""}`}
                  aria-current={p.id === page.id ? "page" : undefined}
                  onClick={() => setPage(p)}
                >
                  {p.label}
                </button>
              ))}
            </div>
          ))}
        </nav>
        <div className="settings-page" data-page={page.id} key={page.id}>
          <Page />
        </div>
        <button className="icon-btn settings-close" data-tip="Close|Esc" aria-label="Close" onClick={close_settings}>
          <X size={16} />
        </button>
      </div>
    </div>
  );
}

export function SettingsDialog() {
  const open = useApp((s) => s.ui.settings);
  const section = useApp((s) => s.ui.settingsSection);
  return open ? <Dialog section={section} /> : null;
}
