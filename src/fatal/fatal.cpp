/*
 * Works out the per-user data folder, keeps the start-up error log inside it, and builds and shows
 * the boxes for a start that failed. data_dir computes the folder once under a lock, migrating it
 * from the former name on first use, and the log path hangs off it. keep_room_in_startup_log,
 * called early, holds the log open, and log_startup_error writes through that descriptor while the
 * path still matches. report_fatal_startup_error logs first. It then sends display-engine errors
 * to a box that can relaunch the program with --reset-webview, and all other errors to a plain
 * box.
 */
#include "fatal/fatal.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "context/identity.h"
#include "core/utf8.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

// Set when this run was launched to reset the display cache. The reset offer then only says that
// resetting didn't help.
std::atomic<bool> reset_attempted{false};

// Searching resumes after the inserted text, so a replacement that contains from is not matched
// again: replacing "X" by "YX" in "aXbX" gives "aYXbYX".
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// Any byte outside ASCII letters, digits and "-" rejects the whole value, so the profile joins a
// folder name with no separator or dot: "work-2" passes, "../x" does not.
std::optional<std::string> profile_from_value(const char* value) {
  if (!value || !*value) return std::nullopt;
  std::string v(value);
  for (unsigned char c : v) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return std::nullopt;
  }
  return v;
}

std::optional<std::string> profile_name() { return profile_from_value(std::getenv("CORVANE_PROFILE")); }

// An entry the iterator cannot step past is skipped. One whose type cannot be read is tried as a
// plain file. Any other copy failure ends the walk with that error and leaves what was already
// copied in place.
std::error_code copy_tree(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return ec;
  fs::directory_iterator it(source, ec);
  if (ec) return ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    const fs::path& entry = it->path();
    fs::path dest = target / entry.filename();
    auto status = fs::symlink_status(entry, ec);
    if (ec) {
      ec.clear();
      fs::copy_file(entry, dest, fs::copy_options::overwrite_existing, ec);
      if (ec) return ec;
      continue;
    }
    if (fs::is_symlink(status)) {
      // copy_symlink refuses an existing destination, so it is removed first; a failed removal
      // surfaces as copy_symlink's error.
      fs::remove(dest, ec);
      ec.clear();
      fs::copy_symlink(entry, dest, ec);
      if (ec) return ec;
    } else if (fs::is_directory(status)) {
      if (entry.filename() == "WebView2") continue;
      if (auto e = copy_tree(entry, dest)) return e;
    } else {
      fs::copy_file(entry, dest, fs::copy_options::overwrite_existing, ec);
      if (ec) return ec;
    }
  }
  return {};
}

// Profile "work" gives the folder "<product>-work" and looks for "<former>-work" beside it. The
// former folder is copied only when the new one is absent. The copy's result is ignored and the
// folder is created either way, so a partial copy stays as it is.
fs::path compute_data_dir(const std::optional<fs::path>& base_in, const std::optional<std::string>& profile) {
  std::string name(kProductName);
  if (profile) name += "-" + *profile;
  // Without a home there is no per-user folder to fall back on: a shared
  // temporary name could be taken over by another user.
  fs::path base = base_in ? *base_in : platform::private_folder_of_this_run();
  fs::path folder = base / name;
  fs::path former = base / replace_all(name, kProductName, kFormerName);
  std::error_code ec;
  bool missing = !platform::stat_path(folder, false);
  if (missing && fs::is_directory(former, ec)) copy_tree(former, folder);
  fs::create_directories(folder, ec);
  // The stores and the log are the user's own: nobody else may read them.
  (void)platform::make_owner_only(folder);
  return folder;
}

namespace {
std::mutex data_dir_lock;
std::optional<fs::path>& cached_data_dir() {
  // Never destroyed: workers may still ask while the process exits.
  static std::optional<fs::path>& dir = *new std::optional<fs::path>();
  return dir;
}
}  // namespace

// The environment and config home are read only on the first call; later changes have no effect
// until the cache is reset.
fs::path data_dir() {
  std::lock_guard g(data_dir_lock);
  auto& dir = cached_data_dir();
  if (!dir) dir = compute_data_dir(platform::config_home(), profile_name());
  return *dir;
}

void reset_data_dir_for_tests() {
  std::lock_guard g(data_dir_lock);
  cached_data_dir().reset();
}

fs::path startup_log_path() { return data_dir() / "startup-error.log"; }

std::string startup_log_line(long long secs, std::string_view text) {
  return "[unix " + std::to_string(secs < 0 ? 0 : secs) + "] " + std::string(kProductName) + " " +
         std::string(program_version()) + ": " + std::string(text) + "\n";
}

// The cut at kPageErrorMax bytes happens before each "\n" becomes " | ", so the result may be
// longer. "\r" is dropped, so "a\r\nb" gives "page error: a | b". A cut inside a UTF-8 sequence is
// left to utf8_lossy.
std::string page_error_line(std::string_view text) {
  std::string out = "page error: ";
  for (char c : text.substr(0, kPageErrorMax)) {
    if (c == '\n') out += " | ";
    else if (c != '\r') out += c;
  }
  return utf8_lossy(out);
}

namespace {
// The log held open from the start with room kept on its disk, so that a
// failure at quit on a disk that filled up meanwhile still lands in it.
constexpr size_t kLogRoom = 16 * 1024;
// path names the file that fd was opened for; writes use fd only while startup_log_path() still
// gives that path.
struct HeldLog {
  std::mutex lock;
  fs::path path;
  platform::unique_fd fd;
};
HeldLog& held_log() {
  // Never destroyed: any thread may log while the process exits.
  static auto* h = new HeldLog();
  return *h;
}
}  // namespace

void keep_room_in_startup_log() {
  std::error_code ec;
  fs::create_directories(data_dir(), ec);
  auto path = startup_log_path();
  auto fd = platform::open_private_append_with_room(path, kLogRoom);
  if (!fd) return;
  auto& h = held_log();
  std::lock_guard g(h.lock);
  h.path = path;
  h.fd = std::move(*fd);
}

// Writes to standard error, then to the held descriptor if it belongs to the current log, else to
// the file opened just for this line. Every write failure is ignored, since nothing further could
// report it.
void log_startup_error(std::string_view text) {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string line = startup_log_line(secs, text);
  // Standard error first: it needs no disk.
  (void)platform::write_all(2, line);
  auto path = startup_log_path();
  {
    auto& h = held_log();
    std::lock_guard g(h.lock);
    if (h.fd && h.path == path) {
      (void)platform::write_all(h.fd.get(), line);
      return;
    }
  }
  std::error_code ec;
  fs::create_directories(data_dir(), ec);
  (void)platform::append_private(path, line);
}

// A panic report's first line ("panicked at file:line:column") is dropped so that the message
// leads. The text then starts at "failed to create webview" when that is present, is trimmed of
// ASCII whitespace and is kept to 220 characters.
std::string summarize_error(std::string_view text) {
  std::string t(text);
  if (t.starts_with("panicked at")) {
    auto nl = t.find('\n');
    if (nl != std::string::npos) t.erase(0, nl + 1);
  }
  if (auto p = t.find("failed to create webview"); p != std::string::npos) t.erase(0, p);
  auto is_space = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  size_t b = 0, e = t.size();
  while (b < e && is_space(t[b])) ++b;
  while (e > b && is_space(t[e - 1])) --e;
  t = t.substr(b, e - b);
  // 220 characters, counted as Unicode scalar values.
  size_t chars = 0, i = 0;
  for (; i < t.size(); ++i) {
    if (!is_utf8_continuation(static_cast<unsigned char>(t[i]))) {
      // The loop stops at the 221st lead byte, so i ends after the 220th character's continuation
      // bytes. 221 ASCII letters give the first 220 and "…"; exactly 220 come back unchanged.
      if (chars == 220) break;
      ++chars;
    }
  }
  if (i < t.size()) return t.substr(0, i) + "\u2026";
  return t;
}

bool show_error_box(std::string_view text, bool yes_no, const std::function<bool()>& withdrawn) {
  return platform::message_box("Corvane couldn't start", text, yes_no, withdrawn);
}

void set_display_reset_attempted() { reset_attempted = true; }
bool display_reset_attempted() { return reset_attempted; }

std::string details_block(std::string_view error) {
  return "Details: " + summarize_error(error) + "\n\nFull report: " + startup_log_path().string();
}

std::string display_reset_text(std::string_view heading, std::string_view error, bool attempted) {
  if (!attempted)
    return std::string(heading) +
           "\n\nThis is usually fixed by resetting Corvane's display cache (your settings and sessions are kept). "
           "Reset it and restart Corvane now?\n\n" +
           details_block(error);
  return std::string(heading) + "\n\nResetting didn't help. Reinstall WebKitGTK (libwebkit2gtk-4.1) from\n" +
         std::string(kDisplayEngineLink) + "\nand check that your antivirus hasn't blocked Corvane.\n\n" +
         details_block(error);
}

std::string generic_failure_text(std::string_view error) {
  return "If your antivirus blocked or removed a file, restore it and allow Corvane. Reinstalling Corvane and "
         "WebKitGTK (" +
         std::string(kDisplayEngineLink) + ") also fixes most cases.\n\n" + details_block(error);
}

// True only when the user accepted, whether or not the executable was found and the relaunch
// spawned. Once a reset has been attempted, the box only informs and the answer is false.
bool offer_display_reset(std::string_view heading, std::string_view error, const std::function<bool()>& withdrawn) {
  bool attempted = display_reset_attempted();
  std::string text = display_reset_text(heading, error, attempted);
  if (attempted) {
    show_error_box(text, false, withdrawn);
    return false;
  }
  if (!show_error_box(text, true, withdrawn)) return false;
  if (auto exe = platform::current_exe()) {
    platform::ProcessOptions o;
    o.argv = {exe->string(), "--reset-webview"};
    (void)platform::spawn_detached(o);
  }
  return true;
}

// Lowercases ASCII only, so any capitalisation of "webview" matches, "WebView2" included.
bool is_display_engine_error(std::string_view error) {
  std::string lower(error);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("webview") != std::string::npos;
}

void report_fatal_startup_error(std::string_view error) {
  log_startup_error(error);
  if (is_display_engine_error(error)) {
    offer_display_reset(kDisplayEngineHeading, error);
    return;
  }
  show_error_box(generic_failure_text(error), false);
}

}  // namespace corvane
