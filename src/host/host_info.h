#pragma once
// Facts about the machine and the program for the page.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane {

struct PtyState;

OJson app_info();
std::string home_dir_text();
// The Windows build number in the output of `ver`; 0 when none.
uint32_t parse_windows_build(std::string_view ver_output);
// Always 0 here: there is no Windows build to report.
uint32_t windows_build_number();
// folder: only a folder counts (links followed), not a file, FIFO or device.
bool path_exists(const std::string& path, bool folder = false);
OJson collect_diagnostics();
// "git version 2.39.5" → "2.39.5".
std::string strip_git_version(std::string_view output);

// The web view's version, supplied by the window layer; null without one.
void set_webview_version_probe(std::function<std::optional<std::string>()> probe);
// Whether the web view's pages run sandboxed; unknown (null) until the window layer says.
void set_webview_sandboxed(bool on);

// Set by the page's first render (page_ready); read by the watchdog.
void mark_page_ready();
bool page_ready_seen();

// Flush the stores (a failure is logged), kill every pane, sweep console
// hosts: at exit and before an update.
void shutdown_sequence(PtyState* ptys);

}  // namespace corvane
