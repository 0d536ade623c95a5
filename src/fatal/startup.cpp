/*
 * Start-up steps that need no window: locating and resetting the web view's data folder, carrying
 * over the former product's window-state file, and turning panics, uncaught exceptions and fatal
 * signals into reports. handle_reset_request marks the reset as attempted before moving the
 * folder, so a failure later in the run gets the box that says resetting didn't help. report_panic
 * shows a dialog only on the thread recorded by mark_main_thread. Before that call no thread
 * matches, and every report goes only to the log.
 */
#include "fatal/startup.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>

#include "context/app_context.h"
#include "context/identity.h"
#include "explorer/launch_request.h"
#include "fatal/fatal.h"
#include "platform/crash.h"
#include "platform/known_folders.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

std::atomic<std::thread::id> main_thread{};

long long unix_seconds() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

// With a profile, the web data lives in that profile's data folder, apart from other profiles.
// Without a profile, nothing is returned when the per-user data folder is unknown.
std::optional<fs::path> webview_data_folder() {
  if (profile_name()) return data_dir() / "WebView2";
  auto base = platform::data_home();
  if (!base) return std::nullopt;
  return *base / std::string(kAppIdentifier) / "EBWebView";
}

void make_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Cookies, local storage and caches of the page: the user's alone.
  fs::permissions(folder, fs::perms::owner_all, ec);
}

// The target name is fixed before the loop, so every retry renames to the same
// "<name>.reset-<seconds>". The defaults give 40 tries 250 ms apart, about ten seconds.
void reset_webview_folder(const fs::path& folder, int attempts, std::chrono::milliseconds pause) {
  std::error_code ec;
  auto st = fs::status(folder, ec);
  if (ec || !fs::exists(st)) return;
  std::string name = folder.filename().string();
  if (name.empty()) name = "WebView2";
  fs::path target = folder.parent_path() / (name + ".reset-" + std::to_string(unix_seconds()));
  for (int i = 0; i < attempts; ++i) {
    fs::rename(folder, target, ec);
    if (!ec) {
      log_startup_error("display cache reset: moved " + folder.string() + " to " + target.string());
      return;
    }
    std::this_thread::sleep_for(pause);
  }
  log_startup_error("couldn't move " + folder.string() + " aside (still in use)");
}

// The attempted flag is set even when no data folder can be found.
void handle_reset_request(const std::vector<std::string>& args) {
  if (!has_switch(args, kResetSwitch)) return;
  set_display_reset_attempted();
  if (auto folder = webview_data_folder()) reset_webview_folder(*folder);
}

// args[0] is the program itself, so only args[1] counts.
bool automation_requested(const std::vector<std::string>& args) {
  return args.size() > 1 && args[1] == kAutomationSwitch;
}

// Copies only a regular legacy file, not a link, and only when nothing, not even a dangling link,
// is at our path. The copy is then made owner read/write.
void copy_legacy_window_state(const std::optional<fs::path>& config_home) {
  if (!config_home) return;
  fs::path legacy = *config_home / std::string(kFormerAppIdentifier) / std::string(kWindowStateFile);
  fs::path ours_dir = *config_home / std::string(kAppIdentifier);
  fs::path ours = ours_dir / std::string(kWindowStateFile);
  std::error_code ec;
  if (fs::symlink_status(legacy, ec).type() != fs::file_type::regular) return;
  if (exists_no_follow(ours)) return;
  fs::create_directories(ours_dir, ec);
  fs::copy_file(legacy, ours, ec);
  fs::permissions(ours, fs::perms::owner_read | fs::perms::owner_write, ec);
}

std::string panic_report(std::string_view file, unsigned line, unsigned column,
                         const std::optional<std::string>& message) {
  std::string text = "panicked at " + std::string(file) + ":" + std::to_string(line) + ":" + std::to_string(column);
  if (message) text += ":\n" + *message;
  return text;
}

void mark_main_thread() { main_thread = std::this_thread::get_id(); }
bool on_main_thread() { return main_thread.load() == std::this_thread::get_id(); }

void report_panic(std::string_view report) {
  if (on_main_thread()) report_fatal_startup_error(report);
  else log_startup_error(report);
}

// _Exit skips destructors, atexit handlers and stream flushing.
void panic(std::string_view message, std::source_location where) {
  report_panic(panic_report(where.file_name(), where.line(), where.column(), std::string(message)));
  std::_Exit(70);
}

void install_crash_hook() {
  // A std::exception in flight supplies the message. Any other exception, or none at all, gives
  // "<uncaught exception>:0:0" without a message.
  std::set_terminate([] {
    std::optional<std::string> message;
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        message = ex.what();
      } catch (...) {
      }
    }
    report_panic(panic_report("<uncaught exception>", 0, 0, message));
    std::_Exit(70);
  });
  // A fault is no state to show a dialog from: the log only.
  platform::on_fatal_signal(startup_log_path(), std::string(kProductName) + " " + std::string(program_version()));
}

}  // namespace corvane
