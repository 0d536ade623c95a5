// The page's command wrapper: each method sends exactly one command. Calls
// whose failure means nothing to the user (writes to panes, acknowledgements,
// resizes, store saves, watches, start-up probes) settle on a neutral value
// here; every other rejection carries the host's error text to its caller.
import { invoke, type Channel } from "../ipc";
import { hub } from "../ipc/hub";
import type { CustomAgent } from "./types";
import type {
  AgentUsage,
  AppInfo,
  Checkpoint,
  CheckpointStat,
  ClipboardContent,
  CodeEntry,
  CodeFile,
  Diagnostics,
  ExplorerStatus,
  GitChange,
  GitInfo,
  LaunchRequest,
  MenuAgent,
  OllamaStatus,
  OpenRouterModel,
  OpenRouterStatus,
  Profiles,
  RestoreResult,
  SecretFinding,
  SpawnRequest,
  StoreName,
  UsageSnapshot,
} from "./types";

function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(cmd, args);
}

function or_else<T>(cmd: string, args: Record<string, unknown>, fallback: T): Promise<T> {
  return invoke<T>(cmd, args).catch(() => fallback);
}

function ignore(cmd: string, args: Record<string, unknown> = {}): Promise<void> {
  return invoke(cmd, args).then(
    () => undefined,
    () => undefined,
  );
}

const loadJson = (name: StoreName): Promise<unknown> => or_else<unknown>("load_json", { name }, null).then((v) => v ?? null);
// A save the host could not write is said once per store, until one succeeds:
// the user must know their changes are not on disk.
const failed_saves = new Set<StoreName>();
// How the user is told; the toasts module sets it.
let report_failed_save: (text: string) => void = () => {};

export function on_failed_save(report: (text: string) => void): void {
  report_failed_save = report;
}

const saveJson = (name: StoreName, value: unknown): Promise<void> =>
  invoke("save_json", { name, value }).then(
    () => void failed_saves.delete(name),
    (err) => {
      if (failed_saves.has(name)) return;
      failed_saves.add(name);
      report_failed_save(`Couldn't save ${name} — ${String(err)}`);
    },
  );

export const host_api = {
  resetPtys: () => or_else<number>("pty_reset", {}, 0),
  homeDir: () => call<string>("home_dir"),
  osBuild: () => or_else<number>("os_build", {}, 0),
  loadJson,
  loadAny: loadJson,
  saveJson,
  saveAny: saveJson,
  appInfo: () => call<AppInfo>("app_info"),
  listProfiles: (customAgents: CustomAgent[]) => call<Profiles>("list_profiles", { customAgents }),
  takeLaunchRequest: () => or_else<LaunchRequest | null>("take_launch_request", {}, null),
  explorerStatus: () => call<ExplorerStatus>("explorer_status"),
  explorerInstall: (agents: MenuAgent[]) => call<ExplorerStatus>("explorer_install", { agents }),
  explorerRemove: () => call<ExplorerStatus>("explorer_remove"),
  prepareForUpdate: () => ignore("prepare_for_update"),
  diagnostics: () => call<Diagnostics>("diagnostics"),
  // folder: only a folder counts, not a file, FIFO or device.
  pathExists: (path: string, folder = false) => call<boolean>("path_exists", folder ? { path, folder } : { path }),

  spawn: (req: SpawnRequest, onData: Channel<Uint8Array>) => call<number>("pty_spawn", { req, onData }),
  // By the bridge's quick way when it takes the text, else as the command.
  write: (id: number, data: string) => (hub()?.write?.(id, data) ? Promise.resolve() : ignore("pty_write", { id, data })),
  writeBinary: (id: number, data: string) => ignore("pty_write_binary", { id, data }),
  resize: (id: number, cols: number, rows: number) => ignore("pty_resize", { id, cols, rows }),
  ack: (id: number, bytes: number) => ignore("pty_ack", { id, bytes }),
  inSight: (id: number, inSight: boolean) => ignore("pty_in_sight", { id, inSight }),
  kill: (id: number) => ignore("pty_kill", { id }),

  openrouterSetKey: (key: string) => call<OpenRouterStatus>("openrouter_set_key", { key }),
  openrouterClearKey: () => call<null>("openrouter_clear_key"),
  openrouterStatus: () => call<OpenRouterStatus>("openrouter_status"),
  openrouterModels: () => call<OpenRouterModel[]>("openrouter_models"),
  ollamaStatus: () => call<OllamaStatus>("ollama_status"),
  ollamaStart: () => call<null>("ollama_start"),

  gitInfo: (path: string) => call<GitInfo>("git_info", { path }),
  gitChanges: (path: string) => call<GitChange[]>("git_changes", { path }),
  gitDiff: (path: string, file: string, untracked: boolean) => call<string>("git_diff", { path, file, untracked }),
  worktreeAdd: (repo: string, branch: string) => call<string>("git_worktree_add", { repo, branch }),

  checkpointCreate: (path: string, label: string, force: boolean) =>
    call<Checkpoint | null>("checkpoint_create", { path, label, force }),
  checkpointList: (path: string) => call<Checkpoint[]>("checkpoint_list", { path }),
  checkpointRestore: (path: string, sha: string) => call<RestoreResult>("checkpoint_restore", { path, sha }),
  checkpointDelete: (path: string, id: string) => call<null>("checkpoint_delete", { path, id }),
  checkpointStat: (path: string, sha: string) => call<CheckpointStat>("checkpoint_stat", { path, sha }),

  codeListDir: (root: string, rel: string) => call<CodeEntry[]>("code_list_dir", { root, rel }),
  codeListFiles: (root: string) => call<string[]>("code_list_files", { root }),
  codeRead: (root: string, rel: string) => call<CodeFile>("code_read", { root, rel }),
  // folders: the missing folders of rel are made first (Save as).
  codeWrite: (root: string, rel: string, text: string, expected: number | null, folders = false) =>
    call<number>("code_write", { root, rel, text, expected, folders }),
  // The view tells the user when its folder can't be watched.
  codeWatch: (root: string) => call<null>("code_watch", { root }),
  codeUnwatch: () => ignore("code_unwatch"),

  openInEditor: (editor: string, file: string, line: number | null, col: number | null) =>
    call<null>("open_in_editor", { editor: editor === "" ? null : editor, file, line, col }),
  openFolder: (path: string) => call<null>("open_folder", { path }),

  clipboardRead: () => call<ClipboardContent>("clipboard_read"),
  clipboardWrite: (text: string) => call<null>("clipboard_write", { text }),
  clipboardWatch: (enabled: boolean) => ignore("clipboard_watch", { enabled }),
  clipboardIsSensitive: (text: string) => or_else<boolean>("clipboard_is_sensitive", { text }, false),
  secretScan: (path: string) => call<SecretFinding[]>("secret_scan", { path }),
  usageSnapshot: () => call<UsageSnapshot>("usage_snapshot"),
  // A view's failure, for the program's log.
  logPageError: (text: string) => ignore("log_page_error", { text }),
  agentUsage: (agent: string, cwd: string, sinceMs: number) =>
    or_else<AgentUsage | null>("agent_usage", { agent, cwd, sinceMs }, null),
};

export type HostApi = typeof host_api;

// Sent once by the start-up entry, outside host_api.
export function send_page_ready(): Promise<void> {
  return ignore("page_ready");
}

// "<what failed> — <error text>" for a failed user action.
export function error_text(what: string, err: unknown): string {
  return `${what} — ${String(err)}`;
}
