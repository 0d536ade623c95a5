// Start-up, the event loop and shutdown.
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/first_pane.h"
#include "app/run.h"
#include "catalog/catalog.h"
#include "context/app_context.h"
#include "core/key_trace.h"
#include "core/worker_pool.h"
#include "env/environment.h"
#include "explorer/launch_request.h"
#include "fatal/fatal.h"
#include "fatal/startup.h"
#include "host/host_info.h"
#include "host/stores.h"
#include "platform/known_folders.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/session_watch.h"
#include "platform/thread.h"
#include "providers/endpoints.h"
#include "pty/first_pane.h"
#include "pty/registry.h"
#include "shell/shell.h"

namespace corvane {
namespace {

// How long the web view's allocator keeps its memory during start-up: the
// window, the page and the first pane are up well within it.
constexpr std::chrono::seconds kStartUpSpan{10};

// A driven program may reach stand-in provider servers, and only ones on the
// loopback address.
std::string loopback_url(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return {};
  std::string url = v;
  return url.rfind("http://127.0.0.1:", 0) == 0 ? url : std::string();
}

void point_providers_at_test_servers() {
  set_provider_endpoints_for_tests(loopback_url("CORVANE_TEST_OPENROUTER_API"), loopback_url("CORVANE_TEST_OLLAMA"));
}

}  // namespace

int run(int argc, char** argv, const EmbeddedAssetTable& table) {
  key_trace_mark("start-main");
  platform::map_large_blocks_apart();
  platform::pause_web_heap_scavenger(kStartUpSpan);
  // Before the window sets its own start switches in the environment.
  platform::hold_start_environment();
  // Forked before any thread and before GTK.
  platform::start_session_watcher();
  mark_main_thread();
  shell::prepare_environment();
  install_crash_hook();
  std::vector<std::string> args(argv, argv + argc);

  handle_reset_request(args);
  bool profile = profile_name().has_value();
  if (!profile) copy_legacy_window_state(platform::config_home());

  bool automation = automation_requested(args);
  std::vector<std::string> shell_args = args;
  if (automation) shell_args.erase(shell_args.begin() + 1);

  if (automation) point_providers_at_test_servers();

  static LaunchSlot slot;
  std::error_code ec;
  auto here = std::filesystem::current_path(ec);
  slot.request = parse_launch_request(args, std::nullopt, ec ? std::nullopt : std::optional(here.string()));
  static PtyState ptys;
  static Catalog catalog;
  static SharedState state;
  state.req = &slot;
  state.ptys = &ptys;
  state.catalog = &catalog;
  // A command declared twice, or one the page calls that is not declared,
  // is a fault of the build: it stops the start, before the window opens.
  if (auto installed = install_commands(); !installed) {
    report_fatal_startup_error(installed.error());
    return 1;
  }
  // The first pane needs the login environment and the first agent list
  // npm's global folder; asking now keeps a slow login shell and a slow npm
  // off their start.
  spawn_blocking([] {
    (void)system_environment();
    (void)npm_global_prefix();
  });

  AppContext context;
  if (auto started = platform::run_on_thread_with_stack(8u << 20, [&] { context = build_app_context(table); });
      !started)
    panic("unable to create thread with 8MiB stack: " + started.error());

  shell::ShellOptions options;
  options.context = &context;
  options.state = &state;
  options.args = shell_args;
  options.relaunch_args = args;
  options.single_instance = !profile;
  options.automation = automation;
  options.on_exit = [] {
    shutdown_sequence(state.ptys);
    end_first_pane();
  };
  options.before_close = [] { return unsaved_stores_text(); };
  options.on_primary_start = [] {
    keep_room_in_startup_log();
    remove_stale_store_files();
  };
  options.on_page_ready = [] {
    // The shell of the pane the page will ask for first starts now, while
    // the page asks its start-up questions and builds its first terminal:
    // its prompt is then waiting when the page asks. Not earlier: on two
    // cores it would take them from the web process's own start.
    std::optional<LaunchRequest> launch;
    {
      std::lock_guard g(slot.lock);
      launch = slot.request;
    }
    spawn_blocking([launch, spawns = spawns_so_far()] { start_expected_first_pane(launch, ptys, catalog, spawns); });
  };
  auto built = shell::build_shell(std::move(options));
  if (!built) {
    report_fatal_startup_error(built.error());
    return 1;
  }
  return shell::run_shell(**built);
}

}  // namespace corvane
