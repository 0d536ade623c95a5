#include "platform/file_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace corvane::platform {
namespace fs = std::filesystem;

// What the watcher's thread works on. The thread holds it to its end, so a
// dropped handle never waits for the thread (which may be busy adding
// watches for a large tree).
struct WatchCore {
  unique_fd inotify;
  unique_fd wake;
  WatchCallback callback;
  WatchFolderFilter filter;
  std::unordered_map<int, fs::path> folders;  // watch descriptor to folder; touched by one thread at a time
  std::atomic<bool> stopping{false};
};

struct FileWatch {
  std::shared_ptr<WatchCore> core = std::make_shared<WatchCore>();
  std::thread thread;
};

namespace {

constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string full_table_text(int err) {
  return "the inotify watch table is full (raise fs.inotify.max_user_watches): " + os_error_text(err);
}

// Adds watches on folder and every accepted folder below it. Files found are
// appended to `found` when given. Answers the first error that stops watching.
Result<void> add_tree(WatchCore& w, const fs::path& folder, bool follow_root, std::vector<fs::path>* found) {
  std::vector<fs::path> todo{folder};
  bool first = true;
  while (!todo.empty()) {
    if (w.stopping) return {};
    fs::path dir = std::move(todo.back());
    todo.pop_back();
    uint32_t mask = kFolderMask | ((first && follow_root) ? 0 : IN_DONT_FOLLOW);
    bool was_first = first;
    first = false;
    int wd = inotify_add_watch(w.inotify.get(), dir.c_str(), mask);
    if (wd < 0) {
      int e = errno;
      if (e == ENOSPC) return fail(full_table_text(e));
      if (was_first) return fail(os_error_text(e));
      continue;  // vanished or unreadable below the root: skipped
    }
    w.folders[wd] = dir;
    auto entries = list_dir(dir);
    if (!entries) continue;
    for (const auto& e : *entries) {
      fs::path p = dir / e.name;
      if (e.type == EntryType::Dir) {
        if (!w.filter || w.filter(p)) todo.push_back(p);
      } else if (found) {
        found->push_back(p);
      }
    }
  }
  return {};
}

void forget_tree(WatchCore& w, const fs::path& folder) {
  for (auto it = w.folders.begin(); it != w.folders.end();) {
    auto rel = it->second.lexically_relative(folder);
    if (!rel.empty() && *rel.begin() != "..") {
      inotify_rm_watch(w.inotify.get(), it->first);
      it = w.folders.erase(it);
    } else {
      ++it;
    }
  }
}

void notify(WatchCore& w, WatchKind kind, fs::path path) {
  if (!w.stopping) w.callback(WatchNotice{kind, {std::move(path)}});
}

void report(WatchCore& w, std::string error) {
  if (!w.stopping) w.callback(std::unexpected(std::move(error)));
}

// A folder that appeared: watch it and report what it already holds, so
// that files made before the watch was in place are not missed.
void adopt_folder(WatchCore& w, const fs::path& folder) {
  if (w.filter && !w.filter(folder)) return;
  std::vector<fs::path> files;
  if (auto r = add_tree(w, folder, false, &files); !r) report(w, r.error());
  for (auto& f : files) notify(w, WatchKind::Create, std::move(f));
}

// A file opened with no name (O_TMPFILE) is reported under "#<inode>", a
// name its folder never holds: what is written there is seen once the file
// is linked in under a name of its own.
bool unnamed_file(const fs::path& path, std::string_view name) {
  if (name.size() < 2 || name[0] != '#') return false;
  if (!std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  auto meta = stat_path(path, false);
  return !meta && meta.error() == ENOENT;
}

void handle(WatchCore& w, const inotify_event& ev) {
  if (ev.mask & IN_Q_OVERFLOW) {
    report(w, "change notifications were lost: the inotify queue overflowed");
    return;
  }
  if (ev.mask & IN_IGNORED) {
    w.folders.erase(ev.wd);
    return;
  }
  auto it = w.folders.find(ev.wd);
  if (it == w.folders.end() || ev.len == 0) return;
  fs::path path = it->second / ev.name;
  bool dir = ev.mask & IN_ISDIR;
  if (ev.mask & IN_CREATE) {
    notify(w, WatchKind::Create, path);
    if (dir) adopt_folder(w, path);
  } else if (ev.mask & IN_MOVED_TO) {
    notify(w, WatchKind::Modify, path);
    if (dir) adopt_folder(w, path);
  } else if (ev.mask & IN_MOVED_FROM) {
    if (dir) forget_tree(w, path);
    notify(w, WatchKind::Modify, path);
  } else if (ev.mask & IN_DELETE) {
    notify(w, WatchKind::Remove, path);
  } else if (ev.mask & (IN_MODIFY | IN_ATTRIB)) {
    if (!unnamed_file(path, ev.name)) notify(w, WatchKind::Modify, path);
  }
}

void run(WatchCore& w) {
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    pollfd fds[2] = {{w.inotify.get(), POLLIN, 0}, {w.wake.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      report(w, last_os_error());
      return;
    }
    if (fds[1].revents || w.stopping) return;
    ssize_t n = read(w.inotify.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      report(w, last_os_error());
      return;
    }
    for (ssize_t off = 0; off < n && !w.stopping;) {
      auto* ev = reinterpret_cast<inotify_event*>(buf + off);
      try {
        handle(w, *ev);
      } catch (...) {
        // A failing callback must not end the watch thread.
      }
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
}

}  // namespace

void FileWatchDeleter::operator()(FileWatch* w) const {
  if (!w) return;
  w->core->stopping = true;
  if (w->thread.joinable()) {
    uint64_t one = 1;
    ssize_t ignored = write(w->core->wake.get(), &one, sizeof one);
    (void)ignored;
    w->thread.detach();  // it ends by itself and frees the core
  }
  delete w;
}

Result<FileWatchHandle> watch_tree(const fs::path& root, WatchCallback callback, WatchFolderFilter filter) {
  FileWatchHandle w(new FileWatch);
  WatchCore& core = *w->core;
  core.callback = std::move(callback);
  core.filter = std::move(filter);
  core.inotify.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!core.inotify) {
    int e = errno;
    return fail(e == EMFILE ? "too many inotify instances (raise fs.inotify.max_user_instances): " + os_error_text(e)
                            : os_error_text(e));
  }
  core.wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!core.wake) return fail(last_os_error());
  if (auto r = add_tree(core, root, true, nullptr); !r) return fail(r.error());
  try {
    w->thread = std::thread([shared = w->core] { run(*shared); });
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return w;
}

}  // namespace corvane::platform
