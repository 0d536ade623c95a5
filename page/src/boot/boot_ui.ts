// The page's start-up sequence, after the first render and the fonts.
import { plugins } from "../registry/plugins";
import { error_text, host_api } from "../host/host_api";
import type { LaunchRequest, PaneExit, PaneMeta } from "../host/types";
import { keyboard_taken } from "../keys/focus";
import { on_close_requested } from "../host/window";
import { invoke, listen } from "../ipc";
import { migrate_settings } from "../settings/migrate";
import { getState, setState } from "../state/app_state";
import type { Profiles } from "../state/types";
import type { Settings } from "../state/settings";
import { show_toast } from "../state/toasts";
import { report_fault, subscribed } from "../state/faults";
import { handle_close_request } from "./close";
import { GIT_POLL_MS, poll_git, refresh_git_info } from "../layout/git_poll";
import { open_launch_request } from "./launch";

export const SESSION_SAVE_MS = 15000;

function next_frame(fn: () => void): void {
  requestAnimationFrame(() => fn());
}

function focus_focused_terminal(): void {
  const s = getState();
  if (s.focusedPaneId && !keyboard_taken(s)) plugins.focus_terminal(s.focusedPaneId);
}

// The host's answers start-up needs, asked all at once.
async function ask_host() {
  const [, home, osBuild, stored, session, info] = await Promise.all([
    host_api.resetPtys(),
    host_api.homeDir().catch(() => getState().home),
    host_api.osBuild(),
    host_api.loadJson("settings"),
    host_api.loadJson("session"),
    host_api.appInfo().catch(() => null),
  ]);
  return { home, osBuild, stored, session, profile: info?.profile ?? null };
}

// The shells and agents this machine has.
async function detect_profiles(customAgents: Settings["customAgents"]): Promise<void> {
  try {
    const profiles: Profiles = await host_api.listProfiles(customAgents);
    setState({ profiles });
  } catch (err) {
    show_toast(error_text("Couldn't detect shells", err), "error");
  }
}

// The saved layout when it is wanted and accepted, else a Home space with a
// shell tab (none when a launch request will open its own); then the launch
// request.
async function lay_out(settings: Settings, session: unknown, home: string, launch: LaunchRequest | null): Promise<void> {
  if (settings.restoreSession && session !== null && plugins.restore_session(session)) {
    setState({ ready: true });
    next_frame(() => {
      focus_focused_terminal();
      plugins.settle_visible_panes();
    });
  } else {
    const space = plugins.open_space(home, "Home");
    setState({ ready: true });
    if (space && !launch) plugins.new_pane({ spaceId: space.id, where: "tab" });
  }
  if (launch) await open_launch_request(launch);
}

// The host's events and the window's, followed for the page's life.
function follow_host_events(): void {
  // Without these the panes' status, titles and ends stop following the
  // programs, so a failure to subscribe is said, not dropped.
  subscribed("the panes' status", listen<PaneMeta>("pane-meta", (m) => plugins.on_pane_meta(m.payload)));
  subscribed("the panes' ends", listen<PaneExit>("pane-exit", (m) => plugins.on_pane_exit(m.payload)));
  // One after another, in the order they came: each waits on its folder
  // check. The host keeps those that come before we listen until told.
  let launches = Promise.resolve();
  subscribed(
    "launch requests",
    listen<LaunchRequest>("open-request", (m) => {
      launches = launches.then(() => open_launch_request(m.payload)).catch(() => undefined);
    }).then(() => invoke("plugin:event|listen", { event: "open-request" })),
  );
  plugins.install_focus_handler();
  // A close that fails keeps the window, and says why.
  const close_request = () =>
    handle_close_request().catch((err: unknown) => {
      report_fault("Couldn't close the window", err);
      return false;
    });
  subscribed("the window's close button", on_close_requested(close_request));
  plugins.install_file_drop();
}

// What runs beside the user from now on: stores, the menu, updates or the
// first run's dialog, status, token counts and the periodic polls.
function start_background_work(): void {
  plugins.watch_layout_changes();
  plugins.install_copy_hook();
  plugins.load_clipboard();
  plugins.load_snippets();
  void plugins.sync_explorer_menu(false).catch(() => undefined);

  const updates = import("../updates/lazy/updates");
  if (getState().settings.onboarded) {
    // A failed load is said once, by the update checks below.
    void updates.then((m) => m.maybeShowWhatsNew(), () => undefined);
  } else {
    plugins.show_onboarding();
  }
  updates.then((m) => m.startUpdateChecks(), (err: unknown) => report_fault("Couldn't load the update checks", err));

  plugins.start_status_tick();
  plugins.start_spinner();
  import("../agent_usage/lazy/agent_usage").then(
    (m) => m.startAgentUsage(),
    (err: unknown) => report_fault("Couldn't load the agents' token counts", err),
  );

  setInterval(poll_git, GIT_POLL_MS);
  setInterval(() => void plugins.save_session(), SESSION_SAVE_MS);
}

// fonts settles once the terminal's fonts are in: terminals are made only
// after it, since they measure their cells once; the host is asked for
// everything else meanwhile.
export async function boot_ui(fonts: Promise<void> = Promise.resolve()): Promise<void> {
  const { home, osBuild, stored, session, profile } = await ask_host();
  const { settings, save_now } = migrate_settings(stored);
  if (save_now) void host_api.saveJson("settings", settings);
  setState({ home, osBuild, settings, profile });
  plugins.apply_terminal_settings();

  await detect_profiles(settings.customAgents);
  plugins.connect_terminals();
  await plugins.prepare_terminals().catch((err: unknown) => show_toast(error_text("Couldn't load the terminal", err), "error"));

  const launch = await host_api.takeLaunchRequest();
  await fonts;
  await lay_out(settings, session, home, launch);
  void refresh_git_info();
  follow_host_events();
  start_background_work();
}
