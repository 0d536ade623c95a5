// The user's settings: one flat record, stored as the "settings" document.

export type { CustomAgent } from "../host/types";
import type { CustomAgent } from "../host/types";

export type CursorStyle = "bar" | "block" | "underline";
export type Provider = "account" | "openrouter" | "ollama";

export interface Settings {
  fontFamily: string;
  fontSize: number;
  lineHeight: number;
  letterSpacing: number;
  theme: string;
  cursorStyle: CursorStyle;
  cursorBlink: boolean;
  scrollback: number;
  defaultProfile: string;
  notifications: boolean;
  notifySound: boolean;
  notifyVolume: number;
  shiftEnterNewline: boolean;
  resumeAfterLimit: boolean;
  copyOnSelect: boolean;
  rightClickPaste: boolean;
  editor: string;
  resumeAgents: boolean;
  restoreSession: boolean;
  confirmCloseWorking: boolean;
  sidebarWidth: number;
  codeWidth: number;
  codeFollow: boolean;
  sidebarCollapsed: string[];
  webgl: boolean;
  dimInactive: boolean;
  showStatusBar: boolean;
  settingsVersion: number;
  onboarded: boolean;
  lastSeenVersion: string;
  explorerMenu: boolean;
  clipboardHistory: boolean;
  clipboardMax: number;
  autoCheckpoint: boolean;
  openrouterModel: string;
  defaultProvider: Provider;
  ollamaModel: string;
  customAgents: CustomAgent[];
}

export const SETTINGS_VERSION = 3;

export const DEFAULT_FONT_SIZE = 13.5;

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  fontFamily:
    '"JetBrains Mono Variable", "JetBrains Mono", "Cascadia Code", Consolas, "Segoe UI Symbol", "Segoe UI Emoji", ' +
    // What Linux desktops have: the system's monospace, then CJK and emoji.
    '"DejaVu Sans Mono", "Noto Sans Mono", monospace, "Noto Sans CJK SC", "Noto Sans Mono CJK SC", "Noto Color Emoji"',
  fontSize: DEFAULT_FONT_SIZE,
  lineHeight: 1.25,
  letterSpacing: 0,
  theme: "corvane-ink",
  cursorStyle: "bar",
  cursorBlink: true,
  scrollback: 10000,
  defaultProfile: "",
  notifications: true,
  notifySound: true,
  notifyVolume: 0.7,
  shiftEnterNewline: true,
  resumeAfterLimit: true,
  copyOnSelect: false,
  rightClickPaste: false,
  editor: "",
  resumeAgents: true,
  restoreSession: true,
  confirmCloseWorking: true,
  sidebarWidth: 248,
  codeWidth: 720,
  codeFollow: true,
  sidebarCollapsed: [],
  webgl: true,
  dimInactive: true,
  showStatusBar: true,
  settingsVersion: SETTINGS_VERSION,
  onboarded: false,
  lastSeenVersion: "",
  // Writes into the user's desktop folders: only once the user turns it on.
  explorerMenu: false,
  clipboardHistory: true,
  clipboardMax: 200,
  autoCheckpoint: true,
  openrouterModel: "",
  defaultProvider: "account",
  ollamaModel: "",
  customAgents: [],
} satisfies Settings);

// A fresh copy: the lists of the frozen defaults are never handed out.
export function default_settings(): Settings {
  return { ...DEFAULT_SETTINGS, sidebarCollapsed: [], customAgents: [] };
}
