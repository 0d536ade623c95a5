// The panes' processes go when the host itself is killed (SIGKILL, out of
// memory). The test program runs itself again as a stand-in host: the
// watcher forked first, then a pane that leaves processes of every kind, in
// its session and out of it. The stand-in is killed with SIGKILL and every
// one of them must end: by its watcher, or, when the watcher was killed
// first, by the next start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pane_container.h"
#include "platform/session_watch.h"
#include "pty/pane_fixture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kStandIn = "CORVANE_TEST_STAND_IN_HOST";
constexpr const char* kJustStart = "CORVANE_TEST_STAND_IN_JUST_STARTS";

// Each kind of process that outlives the terminal's hang-up, its pid in a
// file named after it.
const std::map<std::string, std::string> kLeftovers = {
    {"nohup", "nohup sleep 1000 >/dev/null 2>&1 & echo $! >\"$d/nohup\""},
    {"hup-trapped", "sh -c 'trap \"echo hup\" HUP; while :; do sleep 1; done' & echo $! >\"$d/hup-trapped\""},
    {"ignoring", "(trap '' HUP; exec sleep 1000) & echo $! >\"$d/ignoring\""},
    {"double-fork", "( (trap '' HUP; exec sleep 1000) & echo $! >\"$d/double-fork\" ) &"},
    {"three-deep",
     "sh -c 'sh -c \"trap \\\"\\\" HUP; sleep 1000 & echo \\$! >\\\"$0/three-deep\\\"; wait\" & wait' \"$d\" &"},
    {"job", "(set -m; (trap '' HUP; exec sleep 1000) & echo $! >\"$d/job\"; wait) &"},
    // Out of the terminal's session: only the pane's group still holds them.
    {"setsid", R"(setsid sh -c 'echo $$ >"$0/setsid"; exec sleep 1000' "$d" &)"},
    {"setsid-f", R"(setsid -f sh -c 'trap "" HUP; echo $$ >"$0/setsid-f"; exec sleep 1000' "$d")"},
    {"daemon", R"((setsid sh -c 'sh -c "trap \"\" HUP; echo \$\$ >\"\$0/daemon\"; exec sleep 1000" "$0" &' "$d" &))"},
    // Out of the session with its environment cleared: no mark in it.
    {"env-cleared",
     R"(setsid env -i /bin/sh -c 'trap "" HUP; echo $$ >"$0/env-cleared"; exec /bin/sleep 1000' "$d" &)"},
    // A terminal multiplexer's server (it leaves the session) and its pane.
    {"tmux-child", ":"},
    {"tmux-server",
     "tmux -S \"$d/tmux\" -f /dev/null new-session -d 'exec sleep 1000' && "
     "tmux -S \"$d/tmux\" display-message -p '#{pane_pid}' >\"$d/tmux-child\" && "
     "tmux -S \"$d/tmux\" display-message -p '#{pid}' >\"$d/tmux-server\""},
};

std::string pane_script(const std::string& dir) {
  std::string script = "d='" + dir + "'\n";
  for (const auto& [name, line] : kLeftovers) script += line + "\n";
  script += "echo started\nexec sleep 1000\n";
  return script;
}

// Each start looks at every process and group of this user's. The tests
// below run side by side as separate processes; one's start would end what
// another keeps as a live host's (a pane the start came from), so they take
// turns, by a lock beside the test program.
class OneStartAtATime {
 public:
  OneStartAtATime() {
    auto lock = fs::read_symlink("/proc/self/exe").parent_path() / "session_watch_test.lock";
    fd_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) ADD_FAILURE() << "cannot open " << lock;
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~OneStartAtATime() {
    if (fd_ >= 0) close(fd_);
  }
  OneStartAtATime(const OneStartAtATime&) = delete;
  OneStartAtATime& operator=(const OneStartAtATime&) = delete;

 private:
  int fd_ = -1;
};

// Run only as the stand-in host by the tests below; with kJustStart, a start
// that runs no pane.
TEST(SessionWatch, StandInHost) {
  const char* dir = std::getenv(kStandIn);
  if (!dir) GTEST_SKIP() << "the stand-in host of the tests below";
  platform::start_session_watcher();
  if (std::getenv(kJustStart)) {
    test::write_file(fs::path(dir) / "started", "\n");
    for (;;) pause();
  }
  test::FakePage page;
  auto id = page.spawn_sh(pane_script(dir));
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(page.wait_output(*id, "started", 30s));
  test::write_file(fs::path(dir) / "ready", std::to_string(pane_pids(page.ptys).at(0).second) + "\n");
  for (;;) pause();
}

std::optional<pid_t> read_pid(const fs::path& file) {
  std::string text = test::read_file(file);
  if (text.empty() || text.back() != '\n') return std::nullopt;
  return std::stoi(text);
}

// The pids of the leftovers, once all are written; empty after 30 s.
std::map<std::string, pid_t> wait_for_leftovers(const fs::path& dir) {
  for (int i = 0; i < 3000; ++i, std::this_thread::sleep_for(10ms)) {
    auto root = read_pid(dir / "ready");
    if (!root) continue;
    std::map<std::string, pid_t> pids;
    for (const auto& [name, line] : kLeftovers)
      if (auto pid = read_pid(dir / name)) pids[name] = *pid;
    if (pids.size() == kLeftovers.size()) {
      pids["pane shell"] = *root;
      return pids;
    }
  }
  return {};
}

std::vector<std::string> still_running(const std::map<std::string, pid_t>& pids) {
  std::vector<std::string> out;
  for (const auto& [name, pid] : pids)
    if (!test::process_gone(pid)) out.push_back(name);
  return out;
}

// The stand-in host, run by this program again in dir; with just_start, a
// start that runs no pane.
pid_t start_stand_in(const fs::path& dir, bool just_start) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kStandIn) + "=" + dir.string());
  if (just_start) env_text.push_back(std::string(kJustStart) + "=1");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=SessionWatch.StandInHost";
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, filter.data(), nullptr};
  pid_t host = fork();
  if (host == 0) {
    execve(exe, argv, envp.data());
    _exit(127);
  }
  return host;
}

// The host's watcher: its child named corvane-watch.
std::optional<pid_t> watcher_of(pid_t host) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(host) + "/task", ec)) {
    std::istringstream children(test::read_file(task.path() / "children"));
    for (pid_t child; children >> child;)
      if (test::read_file("/proc/" + std::to_string(child) + "/comm") == "corvane-watch\n") return child;
  }
  return std::nullopt;
}

fs::path groups_of(pid_t host) {
  return fs::path(platform::pane_containers_root()).parent_path() / ("corvane-" + std::to_string(host));
}

// Kills the stand-in host; with watcher_first its watcher before it, as
// `pkill -9` does, matching both names. Then, as nobody else would end what
// its pane left, the next start: a stand-in that runs no pane, in next_dir.
// Its pid, or 0 when the watcher was left to do the work.
pid_t kill_stand_in(pid_t host, bool watcher_first, const fs::path& next_dir,
                    const std::map<std::string, pid_t>& pids) {
  if (watcher_first) {
    auto watcher = watcher_of(host);
    if (!watcher) {
      ADD_FAILURE() << "the stand-in host has no watcher";
      return 0;
    }
    kill(*watcher, SIGKILL);
    for (int i = 0; i < 1000 && !test::process_gone(*watcher); ++i) std::this_thread::sleep_for(10ms);
  }
  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
  if (!watcher_first) return 0;
  std::this_thread::sleep_for(500ms);
  EXPECT_GE(still_running(pids).size(), 1u) << "something else ended them";
  pid_t next = start_stand_in(next_dir, true);
  EXPECT_GT(next, 0);
  for (int i = 0; i < 3000 && !fs::exists(next_dir / "started"); ++i) std::this_thread::sleep_for(10ms);
  return next;
}

// However the host is killed (alone, or after its watcher, as `pkill -9`
// does, matching both names), none of the processes its pane left stays:
// the watcher ends them, or else the next start does, and the groups go.
TEST(SessionWatch, AKilledHostStillEndsItsPanesProcesses) {
  if (std::getenv(kStandIn)) GTEST_SKIP();
  OneStartAtATime turn;
  if (!platform::PaneContainer::create()) GTEST_SKIP() << "this system gives us no cgroup v2 group";
  for (bool watcher_killed : {false, true}) {
    SCOPED_TRACE(watcher_killed ? "the watcher killed first, then a start" : "the host killed");
    test::TempDir dir;
    pid_t host = start_stand_in(dir.path(), false);
    ASSERT_GT(host, 0);
    auto pids = wait_for_leftovers(dir.path());
    ASSERT_EQ(pids.size(), kLeftovers.size() + 1) << "the stand-in host's pane never started them";
    EXPECT_EQ(still_running(pids).size(), kLeftovers.size() + 1);
    auto groups = groups_of(host);
    EXPECT_TRUE(fs::exists(groups / "pane-1"));

    test::TempDir next_dir;
    pid_t next = kill_stand_in(host, watcher_killed, next_dir.path(), pids);
    auto left = still_running(pids);
    for (int i = 0; i < 3000 && !left.empty(); ++i, std::this_thread::sleep_for(10ms)) left = still_running(pids);
    EXPECT_EQ(left, std::vector<std::string>{});
    for (int i = 0; i < 1000 && fs::exists(groups); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists(groups));

    for (const auto& [name, pid] : pids) kill(pid, SIGKILL);
    platform::end_pane_containers(groups.string(), 0ms);
    if (next > 0) {
      EXPECT_FALSE(test::process_gone(next)) << "the next start ended";
      kill(next, SIGKILL);
      waitpid(next, nullptr, 0);
    }
  }
}

// Where no group can be had, what left the panes' sessions was the host's
// as their reaper; the host killed, the watcher ends it all the same, and
// where the watcher was killed first, the next start ends it by its marks.
TEST(SessionWatch, AKilledHostWithoutGroupsStillEndsItsPanesProcesses) {
  if (std::getenv(kStandIn)) GTEST_SKIP();
  OneStartAtATime turn;
  test::ScopedEnv no_groups("CORVANE_NO_PANE_GROUPS", "1");
  for (bool watcher_killed : {false, true}) {
    SCOPED_TRACE(watcher_killed ? "the watcher killed first, then a start" : "the host killed");
    test::TempDir dir;
    pid_t host = start_stand_in(dir.path(), false);
    ASSERT_GT(host, 0);
    auto pids = wait_for_leftovers(dir.path());
    ASSERT_EQ(pids.size(), kLeftovers.size() + 1) << "the stand-in host's pane never started them";
    EXPECT_EQ(still_running(pids).size(), kLeftovers.size() + 1);
    EXPECT_FALSE(fs::exists(groups_of(host) / "pane-1"));

    test::TempDir next_dir;
    pid_t next = kill_stand_in(host, watcher_killed, next_dir.path(), pids);
    // The next start ends them at once, not whenever another program ends.
    auto left = still_running(pids);
    for (int i = 0; i < (watcher_killed ? 1000 : 3000) && !left.empty(); ++i, std::this_thread::sleep_for(10ms))
      left = still_running(pids);
    EXPECT_EQ(left, std::vector<std::string>{});
    for (const auto& [name, pid] : pids) kill(pid, SIGKILL);
    if (next > 0) {
      EXPECT_FALSE(test::process_gone(next)) << "the next start ended";
      kill(next, SIGKILL);
      waitpid(next, nullptr, 0);
    }
  }
}

// A process with a pane's mark and the mark of a host that is gone, started
// here (not a stand-in host's): ended by a start, the sign that the start
// has looked at every process.
pid_t marked_sleeper(const std::string& host_mark) {
  const std::string pane = "CORVANE_PANE_ID=3", host = std::string(platform::kHostMarkName) + "=" + host_mark;
  pid_t p = fork();
  if (p == 0) {
    setsid();
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("1000"), nullptr};
    char* envp[] = {const_cast<char*>(pane.c_str()), const_cast<char*>(host.c_str()),
                    const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    execve("/bin/sleep", argv, envp);
    _exit(127);
  }
  return p;
}

// A process with no mark in its environment, only a pane tag (as a process
// a pane started that cleared its environment has), started here.
pid_t tagged_sleeper(uint64_t tag) {
  pid_t p = fork();
  if (p == 0) {
    setsid();
    struct rlimit lim{};
    getrlimit(RLIMIT_LOCKS, &lim);
    lim.rlim_cur = tag;
    if (setrlimit(RLIMIT_LOCKS, &lim) != 0) _exit(126);
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("1000"), nullptr};
    char* envp[] = {nullptr};
    execve("/bin/sleep", argv, envp);
    _exit(127);
  }
  return p;
}

// Without groups, a start ends only what hosts that are gone left: not the
// processes of a host that runs (another instance, a profile), not those
// of the pane it was started from, not those whose host is in another pid
// namespace.
TEST(SessionWatch, AStartWithoutGroupsLeavesTheProcessesOfLiveHostsAlone) {
  if (std::getenv(kStandIn)) GTEST_SKIP();
  OneStartAtATime turn;
  test::ScopedEnv no_groups("CORVANE_NO_PANE_GROUPS", "1");
  test::TempDir dir;
  pid_t host = start_stand_in(dir.path(), false);
  ASSERT_GT(host, 0);
  auto pids = wait_for_leftovers(dir.path());
  ASSERT_EQ(pids.size(), kLeftovers.size() + 1);

  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  // Marks as a host of this pid namespace writes them, of a host that is gone.
  const std::string& own = platform::host_mark();
  const std::string ns = own.substr(0, own.rfind(':', own.rfind(':') - 1));
  const std::string gone_host = ns + ":" + std::to_string(dead) + ":1",
                    started_from = ns + ":" + std::to_string(dead) + ":2";
  pid_t gone = marked_sleeper(gone_host);
  pid_t elsewhere = marked_sleeper("pid:[1]:" + std::to_string(dead) + ":1");
  pid_t mine = marked_sleeper(started_from);
  test::ScopedEnv from_a_pane(platform::kHostMarkName, started_from);
  // The same by the tags alone: a host that is gone, and the host of the pane
  // the start came from (whose tag the start inherits).
  pid_t gone_tagged = tagged_sleeper(platform::pane_tag_of(dead, 1, 3));
  pid_t mine_tagged = tagged_sleeper(platform::pane_tag_of(dead, 2, 3));
  struct rlimit own_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_LOCKS, &own_limit), 0);
  struct rlimit from_pane = own_limit;
  from_pane.rlim_cur = platform::pane_tag_of(dead, 2, 5);
  ASSERT_EQ(setrlimit(RLIMIT_LOCKS, &from_pane), 0);

  test::TempDir next_dir;
  pid_t next = start_stand_in(next_dir.path(), true);
  ASSERT_EQ(setrlimit(RLIMIT_LOCKS, &own_limit), 0);
  ASSERT_GT(next, 0);
  int status = 0;
  for (int i = 0; i < 3000 && waitpid(gone, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
  for (int i = 0; i < 3000 && waitpid(gone_tagged, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(test::process_gone(gone)) << "the process of a host that is gone";
  EXPECT_TRUE(test::process_gone(gone_tagged)) << "the process of a host that is gone, by its tag";
  EXPECT_EQ(still_running(pids).size(), kLeftovers.size() + 1);
  EXPECT_FALSE(test::process_gone(elsewhere)) << "a host in another pid namespace";
  EXPECT_FALSE(test::process_gone(mine)) << "the pane the start came from";
  EXPECT_FALSE(test::process_gone(mine_tagged)) << "the pane the start came from, by its tag";

  for (pid_t p : {next, host, gone, elsewhere, mine, gone_tagged, mine_tagged}) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
  auto left = still_running(pids);
  for (int i = 0; i < 1000 && !left.empty(); ++i, std::this_thread::sleep_for(10ms)) left = still_running(pids);
  EXPECT_EQ(left, std::vector<std::string>{});
}

// A start never touches the groups of a host that still runs, another
// instance's (a profile's) included, nor a group named otherwise.
TEST(SessionWatch, AStartLeavesTheGroupsOfLiveHostsAlone) {
  if (std::getenv(kStandIn)) GTEST_SKIP();
  OneStartAtATime turn;
  if (!platform::PaneContainer::create()) GTEST_SKIP() << "this system gives us no cgroup v2 group";
  test::TempDir dir;
  pid_t host = start_stand_in(dir.path(), false);
  ASSERT_GT(host, 0);
  auto pids = wait_for_leftovers(dir.path());
  ASSERT_EQ(pids.size(), kLeftovers.size() + 1);
  // A group under another name, with a process in it.
  auto parent = groups_of(host).parent_path();
  auto other = parent / ("corvane-x" + std::to_string(getpid()));
  ASSERT_TRUE(fs::create_directory(other));
  const std::string other_procs = (other / "cgroup.procs").string();
  pid_t sleeper = fork();
  if (sleeper == 0) {
    int fd = open(other_procs.c_str(), O_WRONLY);
    if (fd < 0 || write(fd, "0", 1) != 1) _exit(127);
    execlp("sleep", "sleep", "1000", nullptr);
    _exit(127);
  }
  // And the group of a host that is gone: once it is removed, the start has
  // looked at every group beside it.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  auto gone = parent / ("corvane-" + std::to_string(dead));
  ASSERT_TRUE(fs::create_directory(gone));

  test::TempDir next_dir;
  pid_t next = start_stand_in(next_dir.path(), true);
  ASSERT_GT(next, 0);
  for (int i = 0; i < 3000 && fs::exists(gone); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(gone)) << "the group of a host that is gone";
  EXPECT_EQ(still_running(pids).size(), kLeftovers.size() + 1);
  EXPECT_FALSE(test::process_gone(sleeper));
  EXPECT_TRUE(fs::exists(groups_of(host) / "pane-1"));

  for (pid_t p : {next, host}) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
  for (int i = 0; i < 1000 && fs::exists(other) && !fs::remove(other); ++i) std::this_thread::sleep_for(10ms);
  auto left = still_running(pids);
  for (int i = 0; i < 1000 && !left.empty(); ++i, std::this_thread::sleep_for(10ms)) left = still_running(pids);
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace corvane
