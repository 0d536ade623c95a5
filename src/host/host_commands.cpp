
/*
 * Implements the host's own page commands and the facts behind them: program info, the home
 * folder, a path test, diagnostics, the JSON stores, page-error logging, the page-ready mark, the
 * waiting launch request and the shutdown before an update. Two facts arrive from the window
 * layer, the web view version probe and the sandbox state, and collect_diagnostics reads them
 * back. Each command's lambda only reads its arguments and hands off to the functions here or to
 * the stores.
 */
#include <atomic>
#include <fstream>
#include <mutex>

#include "context/identity.h"
#include "core/dispatcher.h"
#include "core/key_trace.h"
#include "explorer/launch_request.h"
#include "fatal/fatal.h"
#include "host/commands.h"
#include "host/host_info.h"
#include "host/stores.h"
#include "platform/clipboard.h"
#include "platform/credentials.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/pty.h"
#include "platform/session_bus.h"
#include "pty/registry.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

std::atomic<bool> page_ready_flag{false};
std::mutex probe_lock;
// Never destroyed; it is replaced and copied only under probe_lock.
std::function<std::optional<std::string>()>& webview_probe() {
  static auto* p = new std::function<std::optional<std::string>()>();
  return *p;
}

// Paths reach the page as text; invalid UTF-8 is replaced when serialised.
std::string path_text(const fs::path& p) { return p.string(); }

}  // namespace

// The trace mark is taken on the first call only; later calls just keep the flag set.
void mark_page_ready() {
  if (!page_ready_flag) key_trace_mark("start-page-ready");
  page_ready_flag = true;
}
bool page_ready_seen() { return page_ready_flag; }

// Holds -1 until the window layer reports; diagnostics then give sandbox as null.
static std::atomic<int> webview_sandbox{-1};

void set_webview_sandboxed(bool on) { webview_sandbox = on ? 1 : 0; }

void set_webview_version_probe(std::function<std::optional<std::string>()> probe) {
  std::lock_guard g(probe_lock);
  webview_probe() = std::move(probe);
}

OJson app_info() {
  OJson j = OJson::object();
  j["version"] = std::string(program_version());
  j["configDir"] = path_text(data_dir());
  j["profile"] = or_null(profile_name());
  j["isRelease"] = true;
  return j;
}

// Falls back to "/" so the page always gets a path.
std::string home_dir_text() {
  if (auto h = platform::home_folder()) return path_text(*h);
  return "/";
}

// Takes the digits after the first "10.0." up to the next "." or "]": "[Version 10.0.19045.3570]"
// gives 19045. A second "10.0." ends the piece early and a leading "+" is dropped. An empty piece,
// a non-digit or a value above 2^32−1 gives 0.
uint32_t parse_windows_build(std::string_view out) {
  constexpr std::string_view marker = "10.0.";
  auto first = out.find(marker);
  if (first == std::string_view::npos) return 0;
  auto piece = out.substr(first + marker.size());
  if (auto next = piece.find(marker); next != std::string_view::npos) piece = piece.substr(0, next);
  if (auto cut = piece.find_first_of(".]"); cut != std::string_view::npos) piece = piece.substr(0, cut);
  if (piece.starts_with("+")) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  uint64_t n = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > 0xFFFFFFFFull) return 0;
  }
  return static_cast<uint32_t>(n);
}

uint32_t windows_build_number() { return 0; }

// An empty path is false without touching the disk. Links are followed, so a link to a folder
// counts as a folder and a dangling link counts as absent.
bool path_exists(const std::string& path, bool folder) {
  if (path.empty()) return false;
  auto meta = platform::stat_path(path, true);
  return meta && (!folder || meta->dir);
}

// A repeated prefix is stripped as well; output without the prefix comes back only trimmed.
std::string strip_git_version(std::string_view out) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!out.empty() && is_space(out.front())) out.remove_prefix(1);
  while (!out.empty() && is_space(out.back())) out.remove_suffix(1);
  constexpr std::string_view prefix = "git version ";
  while (out.starts_with(prefix)) out.remove_prefix(prefix.size());
  return std::string(out);
}

// Git counts only when it exits 0 within ten seconds; otherwise the field is null.
OJson collect_diagnostics() {
  OJson git = nullptr;
  platform::ProcessOptions o;
  o.argv = {"git", "--version"};
  o.timeout = std::chrono::seconds(10);
  if (auto r = platform::run_process(o); r && r->exit_code == 0) git = strip_git_version(r->out);

  fs::path dir = data_dir();
  bool writable = false;
  {
    fs::path probe = dir / ".write-test";
    std::ofstream f(probe, std::ios::binary | std::ios::trunc);
    // Writable only when the probe file is written, closed and removed. A folder that accepts
    // writes but not deletes reads as not writable.
    if (f && (f << "ok") && (f.close(), !f.fail())) {
      std::error_code ec;
      writable = fs::remove(probe, ec);
    }
  }
  std::optional<std::string> webview;
  {
    // Copied out under the lock and called outside it, so a slow probe does not hold up
    // set_webview_version_probe.
    std::function<std::optional<std::string>()> probe;
    {
      std::lock_guard g(probe_lock);
      probe = webview_probe();
    }
    if (probe) webview = probe();
  }
  OJson j = OJson::object();
  j["git"] = git;
  // No bundled pseudo-console files exist on this platform.
  j["conptyBundled"] = false;
  j["webview"] = or_null(webview);
  j["configDir"] = path_text(dir);
  j["configWritable"] = writable;
  // The Linux pieces the program relies on.
  j["pty"] = platform::pseudo_terminals_available();
  int sandbox = webview_sandbox.load();
  j["sandbox"] = sandbox < 0 ? OJson(nullptr) : OJson(sandbox == 1);
  j["keyring"] = platform::keyring_reachable();
  j["clipboard"] = platform::clipboard_reachable();
  j["notifications"] = platform::session_service_available("org.freedesktop.Notifications");
  return j;
}

// unsaved_stores_text flushes the stores before reporting, so the panes are killed only after the
// flush. A null ptys skips the kill.
void shutdown_sequence(PtyState* ptys) {
  if (auto unsaved = unsaved_stores_text()) log_startup_error(*unsaved);
  if (ptys) kill_all_panes(*ptys);
  // Console hosts are a Windows matter: nothing to sweep here.
}

Commands host_commands() {
  return {
      {"home_dir", Mode::Sync, Lane::Shared, [](Call&) -> Result<OJson> { return home_dir_text(); }},
      {"app_info", Mode::Sync, Lane::Shared, [](Call&) -> Result<OJson> { return app_info(); }},
      {"os_build", Mode::Async, Lane::Shared, [](Call&) -> Result<OJson> { return windows_build_number(); }},
      {"path_exists", Mode::Async, Lane::Shared,
       [](Call& c) -> Result<OJson> {
         auto path = c.text("path");
         // folder defaults to false, so any existing entry counts.
         return path_exists(path, c.opt_boolean("folder").value_or(false));
       }},
      {"diagnostics", Mode::Async, Lane::Shared, [](Call&) -> Result<OJson> { return collect_diagnostics(); }},
      {"load_json", Mode::Async, Lane::Shared,
       [](Call& c) -> Result<OJson> {
         auto v = load_store(c.text("name"));
         if (!v) return fail(v.error());
         // Null when the store holds nothing usable; a read error passes through as the command's
         // error.
         return *v ? OJson(**v) : OJson(nullptr);
       }},
      // Answered once the disk holds the value: never on the main thread.
      {"save_json", Mode::Async, Lane::Shared,
       [](Call& c) -> Result<OJson> {
         auto name = c.text("name");
         auto value = c.value("value");
         if (auto ok = save_store(name, std::move(value)); !ok) return fail(ok.error());
         return nullptr;
       }},
      // A view of the page that failed: its error and stack, on one line of
      // the program's log, so that a blank window can be explained afterwards.
      {"log_page_error", Mode::Sync, Lane::Shared,
       [](Call& c) -> Result<OJson> {
         log_startup_error(page_error_line(c.text("text")));
         return nullptr;
       }},
      {"page_ready", Mode::Sync, Lane::Shared,
       [](Call&) -> Result<OJson> {
         mark_page_ready();
         return nullptr;
       }},
      {"take_launch_request", Mode::Sync, Lane::Shared,
       [](Call& c) -> Result<OJson> {
         auto r = take_launch_request(c.launch_slot());
         return r ? launch_request_json(*r) : OJson(nullptr);
       }},
      {"prepare_for_update", Mode::Sync, Lane::Shared,
       [](Call& c) -> Result<OJson> {
         // Flushes the stores and kills the panes but leaves the process running; the answer is
         // null.
         shutdown_sequence(&c.ptys());
         return nullptr;
       }},
  };
}

}  // namespace corvane
