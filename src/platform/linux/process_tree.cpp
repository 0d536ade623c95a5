#include "platform/process_tree.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace corvane::platform {
namespace {

struct StatFields {
  pid_t ppid = 0;
  pid_t pgrp = 0;
};

// Fields of /proc/<pid>/stat after the command name, which may itself hold
// spaces and parentheses: everything up to the last ')' is skipped.
std::optional<StatFields> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // ") S ppid pgrp ..."
  const char* p = text.data() + close + 1;
  const char* end = text.data() + text.size();
  auto skip_space = [&] {
    while (p < end && *p == ' ') ++p;
  };
  skip_space();
  while (p < end && *p != ' ') ++p;  // state
  StatFields f;
  skip_space();
  auto r = std::from_chars(p, end, f.ppid);
  if (r.ec != std::errc()) return std::nullopt;
  p = r.ptr;
  skip_space();
  r = std::from_chars(p, end, f.pgrp);
  if (r.ec != std::errc()) return std::nullopt;
  return f;
}

std::unordered_map<pid_t, std::vector<pid_t>> children_map() {
  std::unordered_map<pid_t, std::vector<pid_t>> children;
  DIR* dir = opendir("/proc");
  if (!dir) return children;
  while (dirent* e = readdir(dir)) {
    pid_t pid = 0;
    auto name = std::string_view(e->d_name);
    auto r = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (r.ec != std::errc() || r.ptr != name.data() + name.size()) continue;
    auto st = read_stat(pid);
    if (!st || st->ppid == pid) continue;
    children[st->ppid].push_back(pid);
  }
  closedir(dir);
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

}  // namespace corvane::platform
