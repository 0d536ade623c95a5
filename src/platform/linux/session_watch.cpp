#include "platform/session_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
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

// The marks every process a pane starts inherits (pty/spawn.cpp).
constexpr std::string_view kPaneMark = "CORVANE_PANE_ID=";

// The value of the entry that starts with prefix ("NAME="), if any.
std::optional<std::string_view> environ_value(std::string_view environ, std::string_view prefix) {
  for (size_t at = 0; at < environ.size();) {
    size_t end = environ.find('\0', at);
    if (end == std::string_view::npos) end = environ.size();
    if (environ.compare(at, prefix.size(), prefix) == 0)
      return environ.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
  }
  return std::nullopt;
}

bool has_pane_mark(const std::string& environ) { return environ_value(environ, kPaneMark).has_value(); }

std::string host_mark_prefix() { return std::string(kHostMarkName) + "="; }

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

// Hangs up on what find() lists, gives it up to grace to go, then kills it
// with what it started, in rounds: what it starts meanwhile is found anew.
void end_found(const std::function<std::vector<pid_t>()>& find, std::chrono::milliseconds grace) {
  auto left = find();
  if (left.empty()) return;
  // A stopped process only sees the hang-up once it runs again.
  for (pid_t p : left) kill(p, SIGHUP);
  for (pid_t p : left) kill(p, SIGCONT);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = find();
  }
  for (int round = 0; round < 20 && !left.empty(); ++round) {
    for (pid_t p : left) kill_process_tree(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = find();
  }
}

// Empty when it cannot be read.
std::string pid_namespace_of(pid_t pid) {
  char target[64] = {};
  std::string link = "/proc/" + std::to_string(pid) + "/ns/pid";
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, size_t(n)) : std::string();
}

std::string pid_namespace() {
  std::string ns = pid_namespace_of(getpid());
  return ns.empty() ? std::string("pid") : ns;
}

// Whether the host a mark names still runs: the same pid, started at the
// same moment, not a zombie. Marks of another pid namespace count as
// running: their pids are not ours to look up.
bool host_runs(std::string_view mark, const std::string& ns) {
  auto last = mark.rfind(':');
  if (last == std::string_view::npos || last == 0) return true;
  auto middle = mark.rfind(':', last - 1);
  if (middle == std::string_view::npos || mark.substr(0, middle) != ns) return true;
  pid_t pid = 0;
  unsigned long long started = 0;
  auto p = mark.substr(middle + 1, last - middle - 1), t = mark.substr(last + 1);
  if (std::from_chars(p.data(), p.data() + p.size(), pid).ec != std::errc() ||
      std::from_chars(t.data(), t.data() + t.size(), started).ec != std::errc() || pid <= 0)
    return true;
  auto st = proc_stat(pid);
  return st && st->started == started && st->state != 'Z' && st->state != 'X';
}

// This user's live processes that carry a pane's mark and a host's mark
// that pick chooses, or a pane tag that pick_tag chooses; never one of skip
// (our ancestors).
std::vector<pid_t> marked_processes(const std::function<bool(std::string_view host)>& pick,
                                    const std::function<bool(uint64_t tag, pid_t pid)>& pick_tag,
                                    const std::set<pid_t>& skip) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  const pid_t self = getpid();
  const std::string prefix = host_mark_prefix();
  while (dirent* e = readdir(d)) {
    pid_t pid = 0;
    std::string_view name = e->d_name;
    auto r = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (r.ec != std::errc() || r.ptr != name.data() + name.size() || pid <= 1 || pid == self || skip.contains(pid))
      continue;
    std::string proc = "/proc/" + std::string(name);
    struct stat owner{};
    if (::stat(proc.c_str(), &owner) != 0 || owner.st_uid != getuid()) continue;
    bool chosen = false;
    if (auto tag = process_pane_tag(pid)) chosen = pick_tag(*tag, pid);
    if (!chosen) {
      auto env = read_proc_file(proc + "/environ");
      if (!env || !has_pane_mark(*env)) continue;
      auto mark = environ_value(*env, prefix);
      if (!mark || !pick(*mark)) continue;
    }
    auto st = proc_stat(pid);
    if (st && st->state != 'Z' && st->state != 'X') out.push_back(pid);
  }
  closedir(d);
  return out;
}

// This process's ancestors: never signalled, whatever they carry.
std::set<pid_t> ancestors() {
  std::set<pid_t> out;
  for (pid_t p = getppid(); p > 1 && out.insert(p).second;) {
    auto st = proc_stat(p);
    if (!st) break;
    p = st->ppid;
  }
  return out;
}

[[noreturn]] void watch(int fd, const std::string& containers, const std::string& mark) {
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
  try {
    earlier = std::thread([has_containers = !containers.empty()] {
      if (has_containers) end_pane_containers_of_gone_hosts(kSessionGrace);
      end_left_by_gone_hosts(kSessionGrace);
    });
  } catch (...) {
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
  // What left the sessions (setsid, daemons) is still in the panes' groups,
  // or, where there are none, still carries this host's mark: whoever
  // adopted it for the host, it is the panes'.
  end_pane_containers(containers, kSessionGrace);
  end_found(
      [&] {
        return marked_processes([&](std::string_view m) { return m == mark; },
                                [](uint64_t tag, pid_t) { return tag_of_this_host(tag); }, ancestors());
      },
      kSessionGrace);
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

namespace {

struct HostId {
  pid_t pid = 0;
  unsigned long long started = 0;
};

// This host as it was when first asked, before the watcher was forked: the
// watcher names its host, not itself.
const HostId& host_id() {
  static const HostId id = [] {
    auto st = proc_stat(getpid());
    return HostId{getpid(), st ? st->started : 0};
  }();
  return id;
}

// Tag layout: a marker byte, the host's pid (22 bits hold every pid), the
// low 18 bits of its start time, the pane's slot.
constexpr uint64_t kTagMarker = 0xC5;
constexpr uint64_t kPidBits = 22, kStartBits = 18, kSlotBits = 16;

uint64_t tag_host_part(pid_t pid, unsigned long long started) {
  return kTagMarker << 56 | (uint64_t(pid) & ((1ull << kPidBits) - 1)) << (kStartBits + kSlotBits) |
         (started & ((1ull << kStartBits) - 1)) << kSlotBits;
}
pid_t tag_pid(uint64_t tag) { return pid_t((tag >> (kStartBits + kSlotBits)) & ((1ull << kPidBits) - 1)); }
uint64_t tag_slot(uint64_t tag) { return tag & ((1ull << kSlotBits) - 1); }

std::mutex slots_lock;
std::set<uint64_t>& slots_held() {
  static auto* s = new std::set<uint64_t>();
  return *s;
}

// Whether the host a tag names still runs (the same pid, started at a moment
// with the same low bits, not a zombie).
bool tag_host_runs(uint64_t tag) {
  auto st = proc_stat(tag_pid(tag));
  return st && st->state != 'Z' && st->state != 'X' &&
         tag_host_part(tag_pid(tag), st->started) == (tag & ~((1ull << kSlotBits) - 1));
}

}  // namespace

const std::string& host_mark() {
  static const std::string mark = pid_namespace() + ":" + std::to_string(host_id().pid) + ":" +
                                  std::to_string(host_id().started);
  return mark;
}

PaneTag PaneTag::take() {
  std::lock_guard g(slots_lock);
  auto& held = slots_held();
  uint64_t slot = 1;
  for (uint64_t h : held) {
    if (h != slot) break;
    ++slot;
  }
  if (slot >= (1ull << kSlotBits)) return PaneTag();
  held.insert(slot);
  return PaneTag(pane_tag_of(host_id().pid, host_id().started, slot));
}

PaneTag::~PaneTag() {
  if (!value_) return;
  std::lock_guard g(slots_lock);
  slots_held().erase(tag_slot(value_));
}

PaneTag::PaneTag(PaneTag&& o) noexcept : value_(std::exchange(o.value_, 0)) {}
PaneTag& PaneTag::operator=(PaneTag&& o) noexcept {
  if (this != &o) {
    PaneTag old(std::move(*this));
    value_ = std::exchange(o.value_, 0);
  }
  return *this;
}

uint64_t pane_tag_of(pid_t host, unsigned long long host_started, uint64_t slot) {
  return tag_host_part(host, host_started) | (slot & ((1ull << kSlotBits) - 1));
}

std::optional<uint64_t> process_pane_tag(pid_t pid) {
  struct rlimit lim{};
  if (prlimit(pid, RLIMIT_LOCKS, nullptr, &lim) != 0) return std::nullopt;
  uint64_t v = lim.rlim_cur;
  if (v == RLIM_INFINITY || v >> 56 != kTagMarker || tag_slot(v) == 0) return std::nullopt;
  return v;
}

bool tag_of_this_host(uint64_t tag) {
  return (tag & ~((1ull << kSlotBits) - 1)) == tag_host_part(host_id().pid, host_id().started);
}

void end_left_by_gone_hosts(std::chrono::milliseconds grace) {
  const std::string ns = pid_namespace();
  std::string own_mark;
  if (auto own = read_proc_file("/proc/self/environ"))
    own_mark = std::string(environ_value(*own, host_mark_prefix()).value_or(""));
  // The host of the pane this program was started from, by its tag.
  const uint64_t own_tag_host = process_pane_tag(0).value_or(0) & ~((1ull << kSlotBits) - 1);
  const auto skip = ancestors();
  std::map<std::string, bool, std::less<>> gone;
  auto of_gone_host = [&](std::string_view mark) {
    if (mark == own_mark) return false;
    auto known = gone.find(mark);
    if (known == gone.end()) known = gone.emplace(std::string(mark), !host_runs(mark, ns)).first;
    return known->second;
  };
  std::map<uint64_t, bool> gone_tags;
  // A tag's pid is of the tagged process's pid namespace: only ours are
  // looked up.
  auto tag_of_gone_host = [&](uint64_t tag, pid_t pid) {
    uint64_t host = tag & ~((1ull << kSlotBits) - 1);
    if (host == own_tag_host || pid_namespace_of(pid) != ns) return false;
    auto known = gone_tags.find(host);
    if (known == gone_tags.end()) known = gone_tags.emplace(host, !tag_host_runs(tag)).first;
    return known->second;
  };
  end_found([&] { return marked_processes(of_gone_host, tag_of_gone_host, skip); }, grace);
}

void start_session_watcher() {
  if (host_end.load() >= 0) return;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
  // Made before the fork, so the watcher knows where the panes' groups are
  // and how the panes' processes are marked.
  const std::string containers = pane_containers_root();
  const std::string mark = host_mark();
  pid_t pid = fork();
  if (pid < 0) {
    close(pair[0]);
    close(pair[1]);
    return;
  }
  if (pid == 0) {
    close(pair[0]);
    watch(pair[1], containers, mark);
  }
  close(pair[1]);
  host_end.store(pair[0]);
}

void watch_session(pid_t sid) { tell('+', sid); }
void unwatch_session(pid_t sid) { tell('-', sid); }

}  // namespace corvane::platform
