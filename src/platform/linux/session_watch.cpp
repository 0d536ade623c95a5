#include "platform/session_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/pane_container.h"
#include "platform/process_tree.h"

namespace corvane::platform {
namespace {

std::atomic<int> host_end{-1};

struct Message {
  char op;  // '+' watch, '-' forget
  pid_t sid;
};

void end_pane_session(pid_t sid) {
  // The leader is still the session's (not a recycled pid) while it leads it.
  if (getsid(sid) == sid) kill_process_tree(sid);
  end_session(sid, kSessionGrace);
}

// The mark every process a pane starts inherits (pty/spawn.cpp).
constexpr std::string_view kPaneMark = "CORVANE_PANE_ID=";

bool has_pane_mark(const std::string& environ) {
  for (size_t at = 0; at < environ.size();) {
    if (environ.compare(at, kPaneMark.size(), kPaneMark) == 0) return true;
    size_t end = environ.find('\0', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

struct ProcStat {
  char state = 0;
  pid_t ppid = 0;
  unsigned long long started = 0;  // clock ticks after boot
};

std::optional<ProcStat> proc_stat(pid_t pid) {
  auto text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  auto close = text->rfind(')');
  if (close == std::string::npos || close + 2 > text->size()) return std::nullopt;
  std::istringstream in(text->substr(close + 2));
  ProcStat st;
  std::string field;
  in >> st.state >> st.ppid;
  // The start time is the 22nd field; the parent the 4th.
  for (int i = 5; i <= 22 && in >> field; ++i) {
  }
  if (!in) return std::nullopt;
  st.started = std::strtoull(field.c_str(), nullptr, 10);
  return st;
}

// Where no group holds a pane's processes, what left its session was the
// host's as their reaper and, the host killed, went to whoever adopts for it
// (the system, or a reaper above the host), as we did. Those that carry a
// pane's mark, came after us and are in no pane group are the panes'.
std::vector<pid_t> left_orphans(pid_t adopter, unsigned long long since) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  const pid_t self = getpid();
  while (dirent* e = readdir(d)) {
    pid_t pid = 0;
    std::string_view name = e->d_name;
    auto r = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (r.ec != std::errc() || r.ptr != name.data() + name.size() || pid <= 1 || pid == self) continue;
    auto st = proc_stat(pid);
    if (!st || st->ppid != adopter || st->started < since || st->state == 'Z' || st->state == 'X') continue;
    std::string proc = "/proc/" + std::string(name);
    struct stat owner {};
    if (::stat(proc.c_str(), &owner) != 0 || owner.st_uid != getuid()) continue;
    auto groups = read_proc_file(proc + "/cgroup");
    if (!groups || groups->find("/corvane-") != std::string::npos) continue;
    auto env = read_proc_file(proc + "/environ");
    if (env && has_pane_mark(*env)) out.push_back(pid);
  }
  closedir(d);
  return out;
}

void end_left_orphans(pid_t host) {
  // We run inside a pane ourselves: its processes carry the same mark.
  if (auto own = read_proc_file("/proc/self/environ"); !own || has_pane_mark(*own)) return;
  auto own = proc_stat(getpid());
  if (!own) return;
  // The host's children pass to the adopter as it goes, we among them.
  for (int i = 0; i < 1000 && getppid() == host; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const pid_t adopter = getppid();
  if (adopter == host) return;
  auto left = left_orphans(adopter, own->started);
  if (left.empty()) return;
  // A stopped process only sees the hang-up once it runs again.
  for (pid_t p : left) kill(p, SIGHUP);
  for (pid_t p : left) kill(p, SIGCONT);
  const auto deadline = std::chrono::steady_clock::now() + kSessionGrace;
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = left_orphans(adopter, own->started);
  }
  // With what they started; what that leaves is adopted in turn.
  for (int round = 0; round < 20 && !left.empty(); ++round) {
    for (pid_t p : left) kill_process_tree(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = left_orphans(adopter, own->started);
  }
}

[[noreturn]] void watch(int fd, const std::string& containers) {
  const pid_t host = getppid();
  // A group of its own: the terminal's Ctrl+C or a signal to the host's
  // group does not end it before the host.
  setpgid(0, 0);
  for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE}) signal(sig, SIG_IGN);
  prctl(PR_SET_NAME, "corvane-watch");
  // Nothing of the host's held open: not its terminal, not the pipes of
  // whoever started it.
  if (fd != 3) {
    dup2(fd, 3);
    close(fd);
    fd = 3;
  }
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int std = 0; std < 3; ++std) dup2(null, std);
  }
  close_range(4, ~0U, 0);

  // What hosts killed with their watcher left behind ends now.
  std::thread earlier;
  if (!containers.empty()) {
    try {
      earlier = std::thread([] { end_pane_containers_of_gone_hosts(kSessionGrace); });
    } catch (...) {
    }
  }

  std::set<pid_t> sessions;
  for (;;) {
    Message m{};
    ssize_t n = recv(fd, &m, sizeof m, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n != ssize_t(sizeof m)) break;  // the host's end closed
    if (m.op == '+') sessions.insert(m.sid);
    else sessions.erase(m.sid);
  }
  // Side by side, as the host's own exit does: one grace, not one each.
  std::vector<std::thread> ends;
  for (pid_t sid : sessions) {
    try {
      ends.emplace_back(end_pane_session, sid);
    } catch (...) {
      end_pane_session(sid);
    }
  }
  for (auto& t : ends) t.join();
  if (earlier.joinable()) earlier.join();
  // What left the sessions (setsid, daemons) is still in the panes' groups.
  end_pane_containers(containers, kSessionGrace);
  end_left_orphans(host);
  _exit(0);
}

void tell(char op, pid_t sid) {
  int fd = host_end.load();
  if (fd < 0 || sid <= 1) return;
  Message m{op, sid};
  ssize_t n;
  do n = send(fd, &m, sizeof m, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
}

}  // namespace

void start_session_watcher() {
  if (host_end.load() >= 0) return;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
  // Made before the fork, so the watcher knows where the panes' groups are.
  const std::string containers = pane_containers_root();
  pid_t pid = fork();
  if (pid < 0) {
    close(pair[0]);
    close(pair[1]);
    return;
  }
  if (pid == 0) {
    close(pair[0]);
    watch(pair[1], containers);
  }
  close(pair[1]);
  host_end.store(pair[0]);
}

void watch_session(pid_t sid) { tell('+', sid); }
void unwatch_session(pid_t sid) { tell('-', sid); }

}  // namespace corvane::platform
