// The web process extension embedded in the program, written out at start
// into a private folder named by its content, so that the program an update
// puts in place always runs with its own extension.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/known_folders.h"
#include "shell/internal.h"

extern "C" const char corvane_web_extension_begin[];
extern "C" const char corvane_web_extension_end[];

namespace corvane::shell {
namespace {

constexpr char kFileName[] = "libcorvane-web.so";

std::string_view embedded() {
  return {corvane_web_extension_begin, static_cast<size_t>(corvane_web_extension_end - corvane_web_extension_begin)};
}

// A folder of ours alone: made 0700, or already there as a real folder (no
// link) owned by us and closed to others.
bool private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 077) == 0;
}

// Whether path is a regular file of ours holding exactly bytes.
bool holds(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              static_cast<size_t>(st.st_size) == bytes.size();
  std::string have;
  if (same) {
    have.resize(bytes.size());
    size_t got = 0;
    while (got < have.size()) {
      ssize_t n = ::read(fd, have.data() + got, have.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    same = got == bytes.size() && have == bytes;
  }
  ::close(fd);
  return same;
}

// Written beside its final name and renamed over it, so that WebKit never
// loads a half-written file.
bool write_atomically(const std::string& folder, const std::string& path, std::string_view bytes) {
  std::string temp = folder + "/." + kFileName + "." + std::to_string(::getpid());
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0500);
  if (fd < 0) return false;
  size_t put = 0;
  while (put < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  bool ok = put == bytes.size() && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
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
  gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                           bytes.size());
  std::string folder = base->string() + "/web-" + std::string(sum, 16);
  g_free(sum);
  if (!private_folder(folder)) return std::nullopt;
  std::string path = folder + "/" + kFileName;
  if (!holds(path, bytes) && !write_atomically(folder, path, bytes)) return std::nullopt;
  return folder;
}

}  // namespace corvane::shell
