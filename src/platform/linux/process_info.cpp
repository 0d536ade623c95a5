/*
 * Reads /proc to describe a running process: its argument list with executable and working folder,
 * its descendants, its session id, and the regular files it holds open. Each function stands alone
 * and takes only a pid. Any pid of zero or below, or an entry that cannot be read, gives an empty
 * vector or nullopt instead of an error.
 */
#include "platform/process_info.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <set>

#include "platform/files.h"

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

// The deepest tree followed below a foreground job.
constexpr size_t kMaxProcesses = 256;

std::string proc(pid_t pid, const char* what) { return "/proc/" + std::to_string(pid) + "/" + what; }

// readlink writes no terminating NUL and gives no sign of truncation, so a target that fills all
// 4096 bytes is rejected as possibly cut short.
std::optional<fs::path> read_link(const std::string& path) {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n <= 0 || size_t(n) >= buf.size()) return std::nullopt;
  buf.resize(size_t(n));
  return fs::path(buf);
}

template <class F>
void for_each_entry(const std::string& folder, F visit) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    // Skips ".", ".." and any other name starting with a dot.
    if (e->d_name[0] == '.') continue;
    visit(std::string_view(e->d_name));
  }
  ::closedir(dir);
}

}  // namespace

std::optional<ProcessCommand> process_command(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto cmdline = read_proc_file(proc(pid, "cmdline"));
  if (!cmdline || cmdline->empty()) return std::nullopt;
  ProcessCommand c;
  // Splits on NUL: "ls\0-l\0" gives ["ls", "-l"], and the final NUL leaves i at size, so no empty
  // trailing argument is added. Two NULs in a row do keep an empty argument.
  for (size_t i = 0; i < cmdline->size();) {
    size_t end = cmdline->find('\0', i);
    if (end == std::string::npos) end = cmdline->size();
    c.argv.emplace_back(*cmdline, i, end - i);
    i = end + 1;
  }
  // A program that rewrote its title into one blank-separated text.
  if (c.argv.size() == 1 && c.argv[0].find(' ') != std::string::npos) {
    std::string joined = std::move(c.argv[0]);
    c.argv.clear();
    for (size_t i = 0; i < joined.size();) {
      size_t end = joined.find(' ', i);
      if (end == std::string::npos) end = joined.size();
      // A run of blanks adds no empty argument: "top  -d 1" gives ["top", "-d", "1"].
      if (end > i) c.argv.emplace_back(joined, i, end - i);
      i = end + 1;
    }
  }
  // When a link cannot be read, for example for another user's process, exe or cwd keeps its
  // default value and the rest is still returned.
  if (auto exe = read_link(proc(pid, "exe"))) c.exe = std::move(*exe);
  if (auto cwd = read_link(proc(pid, "cwd"))) c.cwd = std::move(*cwd);
  return c;
}

std::vector<pid_t> process_descendants(pid_t pid) {
  std::vector<pid_t> out;
  if (pid <= 0) return out;
  std::set<pid_t> seen;
  std::vector<pid_t> todo{pid};
  // Depth-first with a stack. The root comes first in the result, seen drops pids reached twice,
  // and the walk stops once out holds kMaxProcesses pids.
  while (!todo.empty() && out.size() < kMaxProcesses) {
    pid_t p = todo.back();
    todo.pop_back();
    if (!seen.insert(p).second) continue;
    out.push_back(p);
    // Each thread's children file lists only the children that thread forked, so every thread
    // under task is read.
    for_each_entry(proc(p, "task"), [&](std::string_view tid) {
      auto text = read_proc_file(proc(p, "task/") + std::string(tid) + "/children");
      if (!text) return;
      const char* at = text->data();
      const char* end = at + text->size();
      while (at < end) {
        pid_t child = 0;
        auto r = std::from_chars(at, end, child);
        // Blanks between pids fail to parse and are stepped over one character at a time.
        if (r.ec != std::errc()) {
          ++at;
          continue;
        }
        todo.push_back(child);
        at = r.ptr;
      }
    });
  }
  return out;
}

std::optional<pid_t> process_session(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  pid_t sid = ::getsid(pid);
  if (sid < 0) return std::nullopt;
  return sid;
}

std::vector<fs::path> open_files(pid_t pid) {
  std::vector<fs::path> out;
  if (pid <= 0) return out;
  std::string fd_dir = proc(pid, "fd");
  for_each_entry(fd_dir, [&](std::string_view fd) {
    auto target = read_link(fd_dir + "/" + std::string(fd));
    // Targets that are not absolute paths, such as pipes and sockets, are skipped. stat follows
    // the target, so only regular files are kept.
    if (!target || target->empty() || target->native().front() != '/') return;  // pipes, sockets
    struct stat st{};
    if (::stat(target->c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(std::move(*target));
  });
  return out;
}

}  // namespace corvane::platform
