#pragma once
// The steps of start-up that need no window: the display-cache reset, the
// former product's window-state file, and the crash reports.
#include <chrono>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

inline constexpr std::string_view kResetSwitch = "--reset-webview";
inline constexpr std::string_view kAutomationSwitch = "--automation";
inline constexpr std::string_view kWindowStateFile = ".window-state.json";

// The web view's data folder: "WebView2" in the profile's data folder, else
// the application identifier's folder under the per-user data folder.
std::optional<std::filesystem::path> webview_data_folder();
// Creates the folder (and missing parents) and makes it 0700.
void make_private_folder(const std::filesystem::path& folder);

// Moves the folder aside to "<name>.reset-<unix seconds>", retrying while it
// is in use; logs the outcome. A missing folder is left alone silently.
void reset_webview_folder(const std::filesystem::path& folder, int attempts = 40,
                          std::chrono::milliseconds pause = std::chrono::milliseconds(250));
// Handles "--reset-webview" anywhere in the arguments, except as the value
// of --open or --agent.
void handle_reset_request(const std::vector<std::string>& args);

// The test-only switch counts only as our own first argument: a folder of
// that name, or a launch handed over to us, never turns it on.
bool automation_requested(const std::vector<std::string>& args);

// Copies the former product's window-state file when ours does not exist yet.
void copy_legacy_window_state(const std::optional<std::filesystem::path>& config_home);

// "panicked at <file>:<line>:<column>" and, with a message, ":\n<message>".
std::string panic_report(std::string_view file, unsigned line, unsigned column,
                         const std::optional<std::string>& message);

// The thread that runs start-up and the event loop.
void mark_main_thread();
bool on_main_thread();

// Main thread: the start-up failure dialog; other threads: the log only.
void report_panic(std::string_view report);
// Reports and ends the process at once: no flush, no pane kill.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());
// Turns uncaught exceptions and fatal signals into reports.
void install_crash_hook();

}  // namespace corvane
