#include "platform/process_tree.h"
#include "platform/files.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

namespace corvane::platform {
namespace {

constexpr auto kSessionPoll = std::chrono::milliseconds(10);

struct StatFields {
  char state = '?';
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
};

// Fields of /proc/<pid>/stat after the command name, which may itself hold
// spaces and parentheses: everything up to the last ')' is skipped.
std::optional<StatFields> read_stat(pid_t pid) {
  // A process that ends while it is read answers ESRCH: plain reads, since a
  // stream would throw that from its buffer.
  auto text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // ") S ppid pgrp ..."
  const char* p = text->data() + close + 1;
  const char* end = text->data() + text->size();
  auto skip_space = [&] {
    while (p < end && *p == ' ') ++p;
  };
  StatFields f;
  skip_space();
  if (p < end) f.state = *p;
  while (p < end && *p != ' ') ++p;
  for (pid_t* field : {&f.ppid, &f.pgrp, &f.session}) {
    skip_space();
    auto r = std::from_chars(p, end, *field);
    if (r.ec != std::errc()) return std::nullopt;
    p = r.ptr;
  }
  return f;
}

template <class F>
void for_each_process(F visit) {
  DIR* dir = opendir("/proc");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    pid_t pid = 0;
    auto name = std::string_view(e->d_name);
    auto r = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (r.ec != std::errc() || r.ptr != name.data() + name.size()) continue;
    if (auto st = read_stat(pid)) visit(pid, *st);
  }
  closedir(dir);
}

void signal_all(const std::vector<pid_t>& pids, int sig) {
  for (pid_t p : pids) kill(p, sig);
}

std::unordered_map<pid_t, std::vector<pid_t>> children_map() {
  std::unordered_map<pid_t, std::vector<pid_t>> children;
  for_each_process([&](pid_t pid, const StatFields& st) {
    if (st.ppid != pid) children[st.ppid].push_back(pid);
  });
  return children;
}

}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
  auto children = children_map();
  std::vector<pid_t> out;
  std::set<pid_t> seen;
  std::vector<pid_t> stack{root};
  while (!stack.empty()) {
    pid_t p = stack.back();
    stack.pop_back();
    if (!seen.insert(p).second) continue;
    out.push_back(p);
    if (auto it = children.find(p); it != children.end())
      stack.insert(stack.end(), it->second.begin(), it->second.end());
  }
  return out;
}

void kill_process_tree(pid_t root) {
  if (root <= 1) return;
  auto tree = process_tree(root);
  const pid_t self = getpid();
  const pid_t own_group = getpgrp();
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    pid_t p = *it;
    if (p <= 1 || p == self) continue;
    pid_t group = getpgid(p);
    if (group < 0 || group == own_group) continue;
    kill(p, SIGKILL);
  }
}

std::vector<pid_t> session_members(pid_t sid) {
  std::vector<pid_t> out;
  if (sid <= 1) return out;
  const pid_t self = getpid();
  const pid_t own_group = getpgrp();
  const pid_t own_session = getsid(0);
  if (sid == own_session) return out;
  for_each_process([&](pid_t pid, const StatFields& st) {
    // The leader is left to whoever waits for it; the dead need no signal.
    if (st.session != sid || pid == sid || pid <= 1 || pid == self || st.pgrp == own_group || st.state == 'Z') return;
    out.push_back(pid);
  });
  return out;
}

void end_session(pid_t sid, std::chrono::milliseconds grace) {
  using clock = std::chrono::steady_clock;
  auto left = session_members(sid);
  if (left.empty()) return;
  // A stopped process only sees the hang-up once it runs again.
  signal_all(left, SIGHUP);
  signal_all(left, SIGCONT);
  const auto deadline = clock::now() + grace;
  while (!left.empty() && clock::now() < deadline) {
    std::this_thread::sleep_for(kSessionPoll);
    left = session_members(sid);
  }
  // Whatever stayed, and whatever it forked meanwhile.
  for (int round = 0; round < 20 && !left.empty(); ++round) {
    signal_all(left, SIGKILL);
    std::this_thread::sleep_for(kSessionPoll);
    left = session_members(sid);
  }
}

bool process_exists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

}  // namespace corvane::platform
