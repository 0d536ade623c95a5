// Records exchanged with the host, as the page uses them.
export interface ShellProfile {
  id: string;
  name: string;
  kind: string;
  program: string;
  args: string[];
}

export interface AgentProfile {
  id: string;
  name: string;
  command: string;
  installed: boolean;
  path: string | null;
  installHint: string;
  resumeArgs: string | string[] | null;
}

export interface Profiles {
  shells: ShellProfile[];
  agents: AgentProfile[];
  editor: string | null;
}

export interface GitInfo {
  isRepo: boolean;
  root: string | null;
  branch: string | null;
  changed: number;
}

// An agent the user added by its command.
export interface CustomAgent {
  id: string;
  name: string;
  command: string;
}

export type StoreName = "session" | "clipboard" | "settings" | "snippets";

export interface LaunchRequest {
  cwd: string | null;
  agent: string | null;
}

export interface AppInfo {
  version: string;
  configDir: string;
  profile: string | null;
  isRelease: boolean;
}

export interface SpawnRequest {
  profileId: string;
  agentId?: string;
  cwd?: string;
  resume?: boolean;
  provider?: string;
  model?: string;
  install?: string;
  // The pane's own conversation, continued when resume is set.
  sessionId?: string;
  cols: number;
  rows: number;
}

export interface ExplorerStatus {
  installed: boolean;
  exeMatches: boolean;
  exe: string;
}

export interface MenuAgent {
  id: string;
  name: string;
}

export interface Diagnostics {
  git: string | null;
  conptyBundled: boolean;
  webview: string | null;
  configDir: string;
  configWritable: boolean;
}

export interface OpenRouterStatus {
  configured: boolean;
  valid: boolean;
  hint: string;
  label: string;
  usage: number | null;
  limit: number | null;
  isFreeTier: boolean;
  error: string | null;
}

export interface OpenRouterModel {
  id: string;
  name: string;
  context: number;
  promptPrice: number;
  completionPrice: number;
}

export interface OllamaModel {
  name: string;
  size: number;
  family: string;
  params: string;
  quant: string;
  modified: string;
}

export interface OllamaStatus {
  installed: boolean;
  path: string | null;
  running: boolean;
  version: string | null;
  models: OllamaModel[];
}

export interface GitChange {
  path: string;
  status: string;
  added: number | null;
  removed: number | null;
}

// The records below are shaped by the Parts that use them.
export type Checkpoint = Record<string, unknown>;
export type RestoreResult = Record<string, unknown>;
export type CheckpointStat = Record<string, unknown>;
export type CodeEntry = Record<string, unknown>;
export type CodeFile = Record<string, unknown>;
export type UsageSnapshot = Record<string, unknown>;
export type AgentUsage = Record<string, unknown>;

export interface ClipboardContent {
  text?: string | null;
  imagePath?: string | null;
}

export interface SecretFinding {
  file: string;
  line: number;
  preview: string;
}

// Pushed events.
export interface PaneMeta {
  id: number;
  kind: "title" | "cwd" | "notify" | "progress" | "agentState" | "prompt" | "bell" | "agent" | "session";
  value: string;
  extra: string;
}

export interface PaneExit {
  id: number;
  code: number | null;
}

export interface ClipboardChanged {
  text: string;
  sensitive: boolean;
}

export interface CodeChange {
  path: string;
  kind: "create" | "write" | "remove";
}

export interface CodeChanged {
  root: string;
  changes: CodeChange[];
}
