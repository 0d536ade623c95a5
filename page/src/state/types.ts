// Records held in the application state. Records are copied and merged,
// never changed in place.
import type { Settings } from "./settings";

export type { LayoutLeaf, LayoutNode, LayoutSplit, Pane, PaneProgress, PaneStatus, Space, Tab } from "./layout_types";
import type { Pane, Space, Tab } from "./layout_types";

export type { AgentProfile, GitInfo, Profiles, ShellProfile } from "../host/types";
import type { GitInfo, Profiles } from "../host/types";

export interface ClipItem {
  id: string;
  text: string;
  at: number;
  source: "windows" | "corvane";
  pinned?: boolean;
}

export interface Snippet {
  id: string;
  name: string;
  text: string;
}

export type ToastKind = "info" | "success" | "error";

export interface Toast {
  id: number;
  title: string;
  description?: string;
  kind: ToastKind;
}

export interface PromptRecord {
  title: string;
  message?: string;
  initial?: string;
  placeholder?: string;
  confirmOnly: boolean;
  danger?: boolean;
  confirmLabel?: string;
  onSubmit: (text: string) => void;
  // Listed under the message (the files a choice is about).
  items?: string[];
  // A third answer beside Cancel and the confirm button.
  alternative?: { label: string; danger?: boolean; onChoose: () => void };
}

export interface MenuItem {
  label: string;
  // Before the label: a position in a list.
  lead?: string;
  // After it: what tells the entry from others of the same label.
  detail?: string;
  hint?: string;
  // The shortcut that does what the entry does, by its label in the
  // shortcut table: its keys are shown as the hint.
  shortcut?: string;
  disabled?: boolean;
  danger?: boolean;
  separator?: boolean;
  action?: () => void;
}

export interface MenuRecord {
  x: number;
  y: number;
  items: MenuItem[];
  // The pane, tab or space the menu is about: it closes when that goes.
  paneId?: string;
  tabId?: string;
  spaceId?: string;
}

export interface Flash {
  paneId: string;
  text: string;
  id: number;
}

export interface UiState {
  sidebar: boolean;
  launcher: { x: number; y: number } | null;
  palette: boolean;
  settings: boolean;
  settingsSection?: string;
  changes: boolean;
  inbox: boolean;
  search: string | null;
  prompt: PromptRecord | null;
  menu: MenuRecord | null;
  toasts: Toast[];
  overview: boolean;
  code: boolean;
  composer: boolean;
  clipboard: boolean;
  clipPicker: boolean;
  onboarding: boolean;
  modelPicker: boolean;
  usage: boolean;
  diagnostics: boolean;
  // The update flow owns the shape of this record.
  update: Record<string, unknown> | null;
  updateOpen: boolean;
  whatsNew: boolean;
  peek: { paneId: string; y: number } | null;
  flash: Flash | null;
}

export interface AppState {
  ready: boolean;
  home: string;
  osBuild: number;
  profile?: string | null;
  profiles: Profiles;
  settings: Settings;
  spaces: Space[];
  tabs: Tab[];
  panes: Record<string, Pane>;
  activeSpaceId: string;
  focusedPaneId: string | null;
  windowFocused: boolean;
  git: Record<string, GitInfo>;
  clips: ClipItem[];
  snippets: Snippet[];
  ui: UiState;
}
