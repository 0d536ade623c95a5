#include "platform/orphans.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process_tree.h"
#include "platform/session_watch.h"
#include "platform/thread.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kReapEvery = 200ms;
constexpr auto kPoll = 10ms;

// Children we wait for by id; the reaper and the starts of such children
// take the lock, so that a child is registered before the reaper sees it.
std::mutex children_lock;
std::set<pid_t>& owned() {
  static auto* s = new std::set<pid_t>();
  return *s;
}
std::atomic<bool> adopting{false};

// Every child of ours: an adopted process becomes the child of one of our
// threads.
std::vector<pid_t> our_children() {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    auto text = read_proc_file(std::string("/proc/self/task/") + e->d_name + "/children");
    if (!text) continue;
    std::istringstream in(*text);
    for (pid_t p; in >> p;) out.push_back(p);
  }
  closedir(d);
  return out;
}

struct Stat {
  char state = 0;
  pid_t session = 0;
};

// State and session from /proc/<pid>/stat; a zombie keeps both until reaped.
Stat stat_of(pid_t pid) {
  auto text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return {};
  auto close = text->rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream in(text->substr(close + 1));
  Stat s;
  pid_t ppid = 0, group = 0;
  in >> s.state >> ppid >> group >> s.session;
  return s;
}

// Adopted: a child we do not wait for, from another session than ours (what
// a pane starts never joins our session; what the toolkit starts for us
// stays in it).
bool adopted(pid_t pid, const Stat& s, pid_t own_session) {
  return s.state != 0 && s.session > 0 && s.session != own_session && !owned().contains(pid);
}

void reap_adopted() {
  std::lock_guard g(children_lock);
  const pid_t own_session = getsid(0);
  for (pid_t c : our_children()) {
    Stat s = stat_of(c);
    if (s.state == 'Z' && adopted(c, s, own_session)) waitpid(c, nullptr, WNOHANG);
  }
}

bool has_entry(const std::string& environ, const std::string& mark) {
  for (size_t at = 0; at < environ.size();) {
    size_t end = environ.find('\0', at);
    if (end == std::string::npos) end = environ.size();
    if (environ.compare(at, end - at, mark) == 0) return true;
    at = end + 1;
  }
  return false;
}

// The live adopted processes that carry the tag or the mark (either may be
// empty: none).
std::vector<pid_t> marked(const std::string& mark, uint64_t tag) {
  std::vector<pid_t> out;
  std::lock_guard g(children_lock);
  const pid_t own_session = getsid(0);
  for (pid_t c : our_children()) {
    Stat s = stat_of(c);
    if (s.state == 'Z' || !adopted(c, s, own_session)) continue;
    if (tag && process_pane_tag(c) == tag) {
      out.push_back(c);
      continue;
    }
    if (mark.empty()) continue;
    auto env = read_proc_file("/proc/" + std::to_string(c) + "/environ");
    if (env && has_entry(*env, mark)) out.push_back(c);
  }
  return out;
}

}  // namespace

bool adopt_orphans() {
  static const bool on = [] {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return false;
    auto started = start_thread("orphan-reaper", [] {
      for (;;) {
        std::this_thread::sleep_for(kReapEvery);
        reap_adopted();
      }
    });
    if (!started) {
      prctl(PR_SET_CHILD_SUBREAPER, 0);
      return false;
    }
    adopting.store(true);
    return true;
  }();
  return on;
}

ChildStart::ChildStart() : lock_(children_lock) {}
ChildStart::~ChildStart() = default;
void ChildStart::keep(pid_t pid) {
  if (pid > 0) owned().insert(pid);
}

void forget_child(pid_t pid) {
  std::lock_guard g(children_lock);
  owned().erase(pid);
}

void end_adopted(const std::string& given_mark, uint64_t tag, std::chrono::milliseconds grace) {
  if (!adopting.load() || (given_mark.empty() && !tag)) return;
  // Our own environment carries it too (we run inside such a pane): what
  // we started ourselves would be taken for the pane's. The tag names this
  // host, which no process carries but our panes'.
  std::string mark = given_mark;
  if (auto own = read_proc_file("/proc/self/environ"); own && !mark.empty() && has_entry(*own, mark)) mark.clear();
  if (mark.empty() && !tag) return;
  using clock = std::chrono::steady_clock;
  auto left = marked(mark, tag);
  if (left.empty()) return;
  // A stopped process only sees the hang-up once it runs again.
  for (pid_t p : left) kill(p, SIGHUP);
  for (pid_t p : left) kill(p, SIGCONT);
  const auto deadline = clock::now() + grace;
  while (!left.empty() && clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll);
    left = marked(mark, tag);
  }
  // Whatever stayed, with what it started; what those leave is adopted in
  // turn and taken in the next round.
  for (int round = 0; round < 20 && !left.empty(); ++round) {
    for (pid_t p : left) kill_process_tree(p);
    std::this_thread::sleep_for(kPoll);
    left = marked(mark, tag);
  }
}

}  // namespace corvane::platform
