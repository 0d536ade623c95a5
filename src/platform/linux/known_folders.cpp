/*
 * Finds the user's home, the XDG config, data and cache folders, and temporary folders for the
 * program. Environment values count only when they start with a slash, so an empty or relative
 * value is treated as unset. Home then falls back to the password entry, and each XDG folder falls
 * back to a fixed subfolder of home. A private folder is sought under XDG_RUNTIME_DIR, then as a
 * per-user folder under the temp folder, then as a fresh mkdtemp folder.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  // XDG: relative values are invalid and ignored.
  if (v && *v == '/') return fs::path(v);
  return std::nullopt;
}

std::optional<fs::path> xdg(const char* var, const char* fallback_under_home) {
  if (auto p = absolute_env(var)) return p;
  if (auto home = home_folder()) return *home / fallback_under_home;
  return std::nullopt;
}

// A folder that only we can use: ours, a real directory, no access for others.
bool private_dir_ok(const fs::path& dir) {
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0) return false;
  // lstat does not follow links, so a symlink placed at the path fails S_ISDIR; the mask 077
  // requires that group and others have no permission bits at all.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::optional<fs::path> ensure_private(const fs::path& dir) {
  // EEXIST is accepted so a folder left by an earlier run is reused, but only if the ownership and
  // mode check below still passes.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!private_dir_ok(dir)) return std::nullopt;
  return dir;
}

}  // namespace

std::optional<fs::path> home_folder() {
  if (auto h = absolute_env("HOME")) return h;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit, and 16384 bytes are used then.
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd pw{};
  struct passwd* out = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir && *out->pw_dir == '/')
    return fs::path(out->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> cache_home() { return xdg("XDG_CACHE_HOME", ".cache"); }

fs::path temp_folder() {
  if (auto t = absolute_env("TMPDIR")) return *t;
  return "/tmp";
}

std::optional<fs::path> private_temp_folder() {
  if (auto run = absolute_env("XDG_RUNTIME_DIR")) {
    if (auto p = ensure_private(*run / "corvane")) return p;
  }
  // With effective uid 1000 and TMPDIR unset, this gives /tmp/corvane-1000.
  return ensure_private(temp_folder() / ("corvane-" + std::to_string(geteuid())));
}

fs::path private_folder_of_this_run() {
  if (auto p = private_temp_folder()) return *p;
  std::string pattern = (temp_folder() / "corvane-XXXXXX").string();
  if (::mkdtemp(pattern.data())) return pattern;
  // Nowhere safe: a path that cannot be created, so writers report errors.
  return "/dev/null/corvane";
}

}  // namespace corvane::platform
