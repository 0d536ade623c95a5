// The web process extension embedded in the program, written out at start
// into a private folder named by its content, so that the program an update
// puts in place always runs with its own extension.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/unique_fd.h"
#include "shell/internal.h"

extern "C" const char corvane_web_extension_begin[];
extern "C" const char corvane_web_extension_end[];

namespace corvane::shell {
namespace {

constexpr char kFileName[] = "libcorvane-web.so";
constexpr char kNoGlName[] = "no-gl.json";

std::string_view embedded() {
  return {corvane_web_extension_begin, static_cast<size_t>(corvane_web_extension_end - corvane_web_extension_begin)};
}

// A folder of ours alone: made 0700, or already there as a real folder (no
// link) owned by us and closed to others.
bool private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 077) == 0;
}

// Whether path is a regular file of ours holding exactly bytes.
bool holds(const std::string& path, std::string_view bytes) {
  platform::unique_fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      static_cast<size_t>(st.st_size) != bytes.size())
    return false;
  auto have = platform::read_all(fd.get(), bytes.size());
  return have && *have == bytes;
}

// Written beside its final name and renamed over it, so that WebKit never
// loads a half-written file.
bool write_atomically(const std::string& folder, const std::string& name, std::string_view bytes) {
  std::string path = folder + "/" + name;
  std::string temp = folder + "/." + name + "." + std::to_string(::getpid());
  ::unlink(temp.c_str());
  platform::unique_fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0500));
  if (!fd) return false;
  bool ok = platform::write_all(fd.get(), bytes).has_value() && ::fsync(fd.get()) == 0;
  // A write the disk did not take may show only at the close.
  ok = ::close(fd.release()) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

std::optional<std::string> install_web_extension() {
  std::string_view bytes = embedded();
  if (bytes.empty()) return std::nullopt;
  auto base = platform::private_temp_folder();
  if (!base) return std::nullopt;
  glib::String sum(
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  std::string folder = base->string() + "/web-" + std::string(sum.get(), 16);
  if (!private_folder(folder)) return std::nullopt;
  std::string path = folder + "/" + kFileName;
  if (!holds(path, bytes) && !write_atomically(folder, kFileName, bytes)) return std::nullopt;
  return folder;
}

std::optional<std::string> install_no_gl_driver(const std::string& folder) {
  // Written into JSON as it stands: a path of plain characters only.
  for (char c : folder)
    if (!g_ascii_isalnum(c) && c != '/' && c != '.' && c != '_' && c != '-') return std::nullopt;
  std::string json = R"({"file_format_version":"1.0.0","ICD":{"library_path":")" + folder + "/" + kFileName + "\"}}\n";
  std::string path = folder + "/" + kNoGlName;
  if (!holds(path, json) && !write_atomically(folder, kNoGlName, json)) return std::nullopt;
  return path;
}

}  // namespace corvane::shell
