#include "platform/pane_container.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/files.h"

namespace corvane::platform {
namespace {

constexpr auto kGroupPoll = std::chrono::milliseconds(10);
// How long a killed group may take to empty before we give up on removing it.
constexpr auto kKillWait = std::chrono::seconds(5);

std::atomic<unsigned> next_pane{0};

// The cgroup v2 folder this process is in: the unified hierarchy's mount
// point joined with our path in it ("0::/path" in /proc/self/cgroup).
std::string own_cgroup_dir() {
  auto cgroup = read_proc_file("/proc/self/cgroup");
  auto mounts = read_proc_file("/proc/self/mountinfo");
  if (!cgroup || !mounts) return {};
  std::string own;
  std::istringstream lines(*cgroup);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("0::")) own = line.substr(3);
  if (own.empty() || own.find(" (deleted)") != std::string::npos) return {};
  std::istringstream mlines(*mounts);
  for (std::string line; std::getline(mlines, line);) {
    auto dash = line.find(" - ");
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
    // id parent major:minor root mount-point ...
    std::istringstream f(line.substr(0, dash));
    std::string id, parent, dev, root, point;
    f >> id >> parent >> dev >> root >> point;
    if (!own.starts_with(root)) continue;
    std::string rest = root == "/" ? own : own.substr(root.size());
    if (rest == "/") rest.clear();
    return point + rest;
  }
  return {};
}

bool write_text(const std::string& path, const char* text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = ::write(fd, text, strlen(text));
  ::close(fd);
  return n > 0;
}

std::vector<pid_t> group_members(const std::string& dir) {
  std::vector<pid_t> out;
  auto text = read_proc_file(dir + "/cgroup.procs");
  if (!text) return out;
  std::istringstream in(*text);
  for (pid_t p; in >> p;)
    if (p > 1 && p != getpid()) out.push_back(p);
  return out;
}

bool group_empty(const std::string& dir) {
  auto events = read_proc_file(dir + "/cgroup.events");
  if (events) return events->find("populated 0") != std::string::npos;
  return group_members(dir).empty();
}

void end_group(const std::string& dir, std::chrono::milliseconds grace) {
  using clock = std::chrono::steady_clock;
  auto left = group_members(dir);
  if (!left.empty()) {
    // A stopped process only sees the hang-up once it runs again.
    for (pid_t p : left) kill(p, SIGHUP);
    for (pid_t p : left) kill(p, SIGCONT);
    const auto deadline = clock::now() + grace;
    while (!group_empty(dir) && clock::now() < deadline) std::this_thread::sleep_for(kGroupPoll);
  }
  const auto deadline = clock::now() + kKillWait;
  // cgroup.kill takes even what forks meanwhile; older kernels lack it.
  bool killed = write_text(dir + "/cgroup.kill", "1");
  while (!group_empty(dir) && clock::now() < deadline) {
    if (!killed)
      for (pid_t p : group_members(dir)) kill(p, SIGKILL);
    std::this_thread::sleep_for(kGroupPoll);
  }
}

std::mutex root_lock;

constexpr std::string_view kRootPrefix = "corvane-";

// "corvane-<pid>" as we name a host's group; 0 for any other name.
pid_t host_of(std::string_view name) {
  if (!name.starts_with(kRootPrefix)) return 0;
  name.remove_prefix(kRootPrefix.size());
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || name.starts_with('0')) return 0;
  return pid;
}

// When the system started, in seconds since the epoch.
std::optional<double> boot_time() {
  auto text = read_proc_file("/proc/stat");
  if (!text) return std::nullopt;
  auto at = text->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(text->c_str() + at + 7, nullptr);
}

// Whether pid is still the host that made the group whose folder is `made`:
// a live process of ours that started before the group was made (a pid
// given to another process since started later).
bool host_still_runs(pid_t pid, const struct stat& made) {
  std::string proc = "/proc/" + std::to_string(pid);
  struct stat st{};
  if (::stat(proc.c_str(), &st) != 0) return errno != ENOENT;
  if (st.st_uid != getuid()) return false;
  auto text = read_proc_file(proc + "/stat");
  if (!text) return true;
  auto close = text->rfind(')');
  if (close == std::string::npos) return true;
  std::istringstream in(text->substr(close + 2));
  // Fields after the name: state is the first, the start time the 20th.
  std::string field, state;
  in >> state;
  if (state == "Z" || state == "X") return false;
  for (int i = 2; i <= 20 && in >> field; ++i) {
  }
  auto boot = boot_time();
  long ticks = sysconf(_SC_CLK_TCK);
  if (!in || !boot || ticks <= 0) return true;
  double started = *boot + std::strtod(field.c_str(), nullptr) / double(ticks);
  double group_made = double(made.st_mtim.tv_sec) + double(made.st_mtim.tv_nsec) / 1e9;
  // The boot time is whole seconds and drifts by one: a margin, on the side
  // of leaving a group alone.
  return started <= group_made + 2.0;
}

}  // namespace

std::string pane_containers_root() {
  // Never destroyed: panes' wait threads may still end their groups while
  // the process exits.
  static const std::string& root = *new std::string([] {
    std::string own = own_cgroup_dir();
    if (own.empty()) return std::string();
    std::string dir = own + "/corvane-" + std::to_string(getpid());
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return std::string();
    // Moving a process needs write access to both groups' process lists.
    if (access((dir + "/cgroup.procs").c_str(), W_OK) != 0 || access((own + "/cgroup.procs").c_str(), W_OK) != 0) {
      rmdir(dir.c_str());
      return std::string();
    }
    return dir;
  }());
  return root;
}

std::unique_ptr<PaneContainer> PaneContainer::create() {
  // Tests of the fallback for systems without groups.
  if (const char* off = getenv("CORVANE_NO_PANE_GROUPS"); off && std::string_view(off) == "1") return nullptr;
  const std::string& root = pane_containers_root();
  if (root.empty()) return nullptr;
  std::string dir = root + "/pane-" + std::to_string(++next_pane);
  std::lock_guard g(root_lock);
  // The last pane's end removes the root; the next pane makes it again.
  if (mkdir(dir.c_str(), 0755) != 0) {
    if (errno != ENOENT || mkdir(root.c_str(), 0755) != 0 || mkdir(dir.c_str(), 0755) != 0) return nullptr;
  }
  int fd = ::open((dir + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    rmdir(dir.c_str());
    return nullptr;
  }
  return std::unique_ptr<PaneContainer>(new PaneContainer(std::move(dir), unique_fd(fd)));
}

PaneContainer::~PaneContainer() {
  if (!group_empty(dir_)) end_group(dir_, std::chrono::milliseconds(0));
  std::lock_guard g(root_lock);
  rmdir(dir_.c_str());
  // Fails while other panes' groups are in it.
  rmdir(pane_containers_root().c_str());
}

std::vector<pid_t> PaneContainer::members() const { return group_members(dir_); }

void PaneContainer::end(std::chrono::milliseconds grace) { end_group(dir_, grace); }

void end_pane_containers(const std::string& root, std::chrono::milliseconds grace) {
  if (root.empty()) return;
  std::vector<std::string> groups;
  if (DIR* d = opendir(root.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string_view name = e->d_name;
      if (name.starts_with("pane-")) groups.push_back(root + "/" + std::string(name));
    }
    closedir(d);
  }
  // Side by side: one grace, not one each.
  std::vector<std::thread> ends;
  for (const auto& dir : groups) {
    try {
      ends.emplace_back([dir, grace] { end_group(dir, grace); });
    } catch (...) {
      end_group(dir, grace);
    }
  }
  for (auto& t : ends) t.join();
  for (const auto& dir : groups) rmdir(dir.c_str());
  rmdir(root.c_str());
}

void end_pane_containers_of_gone_hosts(std::chrono::milliseconds grace) {
  const std::string& ours = pane_containers_root();
  if (ours.empty()) return;
  const std::string parent = ours.substr(0, ours.rfind('/'));
  std::vector<std::string> gone;
  if (DIR* d = opendir(parent.c_str())) {
    while (dirent* e = readdir(d)) {
      pid_t host = host_of(e->d_name);
      std::string dir = parent + "/" + e->d_name;
      if (host <= 1 || host == getpid() || dir == ours) continue;
      struct stat st{};
      if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
      if (!host_still_runs(host, st)) gone.push_back(dir);
    }
    closedir(d);
  }
  std::vector<std::thread> ends;
  for (const auto& dir : gone) {
    try {
      ends.emplace_back([dir, grace] { end_pane_containers(dir, grace); });
    } catch (...) {
      end_pane_containers(dir, grace);
    }
  }
  for (auto& t : ends) t.join();
}

}  // namespace corvane::platform
