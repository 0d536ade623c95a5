// The panes' processes go when the host itself is killed (SIGKILL, out of
// memory). The test program runs itself again as a stand-in host: the
// watcher forked first, then a pane that leaves processes of every kind, in
// its session and out of it. The stand-in is killed with SIGKILL and every one of them
// must end; without the watcher, some stay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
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
constexpr const char* kNoWatcher = "CORVANE_TEST_STAND_IN_NO_WATCHER";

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
};

std::string pane_script(const std::string& dir) {
  std::string script = "d='" + dir + "'\n";
  for (const auto& [name, line] : kLeftovers) script += line + "\n";
  script += "echo started\nexec sleep 1000\n";
  return script;
}

// Run only as the stand-in host by the test below.
TEST(SessionWatch, StandInHost) {
  const char* dir = std::getenv(kStandIn);
  if (!dir) GTEST_SKIP() << "the stand-in host of AKilledHostStillEndsItsPanesProcesses";
  if (!std::getenv(kNoWatcher)) platform::start_session_watcher();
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

TEST(SessionWatch, AKilledHostStillEndsItsPanesProcesses) {
  if (std::getenv(kStandIn)) GTEST_SKIP();
  if (!platform::PaneContainer::create()) GTEST_SKIP() << "this system gives us no cgroup v2 group";
  for (bool watcher : {false, true}) {
    SCOPED_TRACE(watcher ? "with the watcher" : "without the watcher");
    test::TempDir dir;
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kStandIn) + "=" + dir.path().string());
    if (!watcher) env_text.push_back(std::string(kNoWatcher) + "=1");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=SessionWatch.StandInHost";
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), nullptr};

    pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
      execve(exe, argv, envp.data());
      _exit(127);
    }
    auto pids = wait_for_leftovers(dir.path());
    ASSERT_EQ(pids.size(), kLeftovers.size() + 1) << "the stand-in host's pane never started them";
    EXPECT_EQ(still_running(pids).size(), kLeftovers.size() + 1);

    kill(host, SIGKILL);
    waitpid(host, nullptr, 0);
    if (watcher) {
      auto left = still_running(pids);
      for (int i = 0; i < 1000 && !left.empty(); ++i, std::this_thread::sleep_for(10ms)) left = still_running(pids);
      EXPECT_EQ(left, std::vector<std::string>{});
    } else {
      // The fault the watcher mends: once the terminal's hang-up has ended
      // the pane's shell, the others are still there.
      for (int i = 0; i < 1000 && !test::process_gone(pids["pane shell"]); ++i) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(test::process_gone(pids["pane shell"]));
      EXPECT_FALSE(still_running(pids).empty());
    }
    for (const auto& [name, pid] : pids) kill(pid, SIGKILL);
    // The groups the stand-in made, gone with the watcher, left without it.
    auto groups = fs::path(platform::pane_containers_root()).parent_path() / ("corvane-" + std::to_string(host));
    for (int i = 0; i < 1000 && watcher && fs::exists(groups); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(fs::exists(groups), !watcher);
    platform::end_pane_containers(groups.string(), 0ms);
  }
}

}  // namespace
}  // namespace corvane
