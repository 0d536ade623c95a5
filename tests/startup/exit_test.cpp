// A program that ends while its workers still run (the launch that only
// hands a folder to the running window ends while the first pane's PATH is
// still being read) ends cleanly: nothing those workers use is destroyed
// under them. The test program runs itself again as that program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog.h"
#include "core/worker_pool.h"
#include "env/environment.h"
#include "fatal/fatal.h"
#include "support/temp_dir.h"

extern char** environ;

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kStandIn = "CORVANE_TEST_EXITING_PROGRAM";

// The warm-up a start queues, again and again, from several workers.
void warm_up_for_ever() {
  for (;;) {
    (void)system_environment();
    forget_npm_prefix_for_tests();
    (void)npm_global_prefix();
    (void)find_program("sh");
    (void)data_dir();
  }
}

// Run only by the test below: ends from main's thread as the program does,
// while its workers are busy.
TEST(Exit, StandInProgram) {
  const char* wait_us = std::getenv(kStandIn);
  if (!wait_us) GTEST_SKIP() << "the program ExitWhileWorkersRunIsClean runs";
  std::atomic<int> started{0};
  for (int i = 0; i < 3; ++i)
    spawn_blocking([&started] {
      ++started;
      warm_up_for_ever();
    });
  while (started.load() < 3) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(std::chrono::microseconds(std::atoi(wait_us)));
  std::exit(0);
}

TEST(Exit, ExitWhileWorkersRunIsClean) {
  if (std::getenv(kStandIn)) GTEST_SKIP();
  test::TempDir home;
  // An npm of the test's own that answers at once, and a plain login shell.
  auto stubs = home / "stubs";
  fs::create_directories(stubs);
  test::write_file(stubs / "npm", "#!/bin/sh\necho " + (home / "npm-global").string() + "\n");
  fs::permissions(stubs / "npm", fs::perms::owner_all);
  test::write_file(home / ".profile", "PATH=" + stubs.string() + ":/usr/bin:/bin\n");
  std::vector<std::string> signals;
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view v = *e;
      if (!v.starts_with("HOME=") && !v.starts_with("PATH=") && !v.starts_with("SHELL=") &&
          !v.starts_with("XDG_CONFIG_HOME="))
        env_text.emplace_back(v);
    }
    env_text.push_back("HOME=" + home.path().string());
    env_text.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    env_text.push_back("PATH=" + stubs.string() + ":/usr/bin:/bin");
    env_text.push_back("SHELL=/bin/sh");
    env_text.push_back(std::string(kStandIn) + "=" + std::to_string(round * 500));
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=Exit.StandInProgram";
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), nullptr};
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execve(exe, argv, envp.data());
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) signals.push_back("round " + std::to_string(round) + ": " + strsignal(WTERMSIG(status)));
    else EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
  }
  EXPECT_EQ(signals, std::vector<std::string>{});
}

}  // namespace
}  // namespace corvane
