// The self-update flow: background and manual checks, one toast per newly
// offered version, the download with progress, saving the layout and
// stopping the panes before the install, and What's new after an update.
import { host_api } from "../host/host_api";
import { Channel, invoke } from "../ipc";
import { plugins } from "../registry/plugins";
import { set_ui } from "../state/actions";
import { getState } from "../state/app_state";
import { update_settings } from "../settings/update";
import { show_toast } from "../state/toasts";
import { release_notes, type ReleaseNote } from "./release_notes";

export interface UpdateRecord {
  version: string;
  notes: string;
  state: "available" | "downloading" | "installing" | "error";
  progress?: number;
  error?: string;
  // The system's package manager installs it: this copy never replaces itself.
  packageManager?: boolean;
}

interface CheckAnswer {
  rid: number;
  currentVersion: string;
  version: string;
  date: string;
  body: string;
  rawJson: unknown;
  packageManager?: boolean;
}

type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

const FIRST_CHECK_MS = 20_000;
const CHECK_EVERY_MS = 21_600_000;

// The host's handle of an offered update; its downloaded bytes are
// replaced, never installed before they exist.
class PendingUpdate {
  private bytesRid: number | null = null;
  constructor(readonly answer: CheckAnswer) {}

  async download(onEvent: (e: DownloadEvent) => void): Promise<void> {
    const channel = new Channel<Uint8Array>((m) => onEvent(JSON.parse(new TextDecoder().decode(m)) as DownloadEvent));
    this.bytesRid = null;
    this.bytesRid = await invoke<number>("plugin:updater|download", { onEvent: channel, rid: this.answer.rid });
  }

  async install(): Promise<void> {
    if (this.bytesRid === null) throw new Error("Update.install called before Update.download");
    await invoke("plugin:updater|install", { updateRid: this.answer.rid, bytesRid: this.bytesRid });
  }
}

let pending: PendingUpdate | null = null;
let started = false;

function text_of(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function record(): UpdateRecord | null {
  return getState().ui.update as UpdateRecord | null;
}

function patch_record(patch: Partial<UpdateRecord>): void {
  const r = record();
  if (!r) return;
  const next: UpdateRecord = { ...r, ...patch };
  if (!("error" in patch)) delete next.error;
  set_ui({ update: next as unknown as Record<string, unknown> });
}

export function compare_versions(a: string, b: string): number {
  const parts = (v: string) => v.split(/[.-]/).map((p) => Number(/^\d*/.exec(p)?.[0] || 0));
  const pa = parts(a);
  const pb = parts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

export function notes_since(current: string, lastSeen = getState().settings.lastSeenVersion): ReleaseNote[] {
  if (lastSeen)
    return release_notes.filter((n) => compare_versions(n.version, current) <= 0 && compare_versions(n.version, lastSeen) > 0);
  return release_notes.filter((n) => n.version === current);
}

export const PACKAGE_MANAGER_INSTALLS = "Your system's package manager installs it.";

export async function check_for_updates(manual: boolean): Promise<void> {
  let answer: CheckAnswer | null;
  try {
    answer = await invoke<CheckAnswer | null>("plugin:updater|check");
  } catch (err) {
    if (manual) show_toast(`Couldn't check for updates — ${text_of(err)}`, "error");
    return;
  }
  if (!answer) {
    if (manual) show_toast("Corvane is up to date", "success");
    return;
  }
  pending = answer.packageManager ? null : new PendingUpdate(answer);
  if (record()?.version === answer.version) return;
  const update: UpdateRecord = { version: answer.version, notes: answer.body ?? "", state: "available" };
  if (answer.packageManager) update.packageManager = true;
  set_ui({ update: update as unknown as Record<string, unknown> });
  show_toast(
    answer.packageManager
      ? `Corvane ${answer.version} is available — ${PACKAGE_MANAGER_INSTALLS}`
      : `Corvane ${answer.version} is available — Click "Update" in the status bar when it suits you.`,
    "info",
  );
}

export function confirm_update(): void {
  const busy = Object.values(getState().panes).filter((p) => p.state === "working" || p.state === "needs_you").length;
  if (busy === 0) {
    void install_update();
    return;
  }
  set_ui({
    prompt: {
      title: busy === 1 ? `Update now? ${busy} agent is still working` : `Update now? ${busy} agents are still working`,
      message:
        "Corvane restarts to update, which stops them. Your layout comes back and Claude Code, Codex and OpenCode pick up their last conversation.",
      confirmOnly: true,
      confirmLabel: "Update and restart",
      onSubmit: () => void install_update(),
    },
  });
}

export async function install_update(): Promise<void> {
  const update = pending;
  if (!update) return;
  patch_record({ state: "downloading", progress: 0 });
  try {
    let total = 0;
    let received = 0;
    // Progress events come on a channel of their own and may still arrive
    // after the download's answer; by then they would overwrite its outcome.
    let downloading = true;
    try {
      await update.download((e) => {
        if (!downloading) return;
        if (e.event === "Started") total = e.data.contentLength ?? 0;
        else if (e.event === "Progress") {
          received += e.data.chunkLength;
          if (total > 0) patch_record({ progress: Math.min(1, received / total) });
        }
      });
    } finally {
      downloading = false;
    }
    patch_record({ state: "installing", progress: 1 });
    try {
      await plugins.save_session();
    } catch {
      // The update goes on without the layout save.
    }
    await host_api.prepareForUpdate().catch(() => {});
    await update.install();
    await invoke("plugin:process|restart");
  } catch (err) {
    const text = text_of(err);
    patch_record({ state: "error", error: text });
    show_toast(`The update didn't install — ${text}`, "error");
  }
}

export function startUpdateChecks(): void {
  if (started) return;
  started = true;
  host_api
    .appInfo()
    .then((info) => {
      if (!info.isRelease || info.profile !== null) return;
      setTimeout(() => void check_for_updates(false), FIRST_CHECK_MS);
      setInterval(() => void check_for_updates(false), CHECK_EVERY_MS);
    })
    .catch(() => {});
}

export function checkForUpdatesNow(): Promise<void> {
  return check_for_updates(true);
}

export async function maybeShowWhatsNew(): Promise<void> {
  const settings = getState().settings;
  let version: string;
  try {
    version = (await host_api.appInfo()).version;
  } catch {
    return;
  }
  if (!settings.onboarded) return;
  if (settings.lastSeenVersion && compare_versions(settings.lastSeenVersion, version) >= 0) return;
  if (notes_since(version).length > 0) set_ui({ whatsNew: true });
}

// Closing What's new by any means marks the version seen.
export function close_whats_new(version: string): void {
  update_settings({ lastSeenVersion: version });
  set_ui({ whatsNew: false });
}
