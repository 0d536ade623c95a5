// Helper programs started by run_process: streams, folder, environment,
// what the child inherits (signals, mask, process group or session), start
// failures, the output limit and the timeout that ends the child's whole
// group.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

platform::ProcessOutput run(platform::ProcessOptions o) {
  auto r = platform::run_process(o);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : platform::ProcessOutput{};
}

platform::ProcessOutput sh(const std::string& script) {
  platform::ProcessOptions o;
  o.argv = {"sh", "-c", script};
  return run(o);
}

TEST(RunProcess, StreamsFolderAndEnvironment) {
  test::TempDir dir;
  platform::ProcessOptions o;
  o.argv = {"sh", "-c", "cat; echo \"$A:$PWD\" >&2; exit 3"};
  o.stdin_data = std::string(300000, 'x');
  o.cwd = dir.path();
  o.env = std::vector<std::string>{"A=only", std::string("PATH=") + test::kMachinePath};
  auto r = run(o);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, o.stdin_data);
  EXPECT_EQ(r.err, "only:" + fs::canonical(dir.path()).string() + "\n");

  // Output pieces reach the sink instead of the collected text.
  std::string streamed;
  platform::ProcessOptions s;
  s.argv = {"sh", "-c", "head -c 700000 /dev/zero"};
  s.on_out = [&](std::string_view piece) { streamed += piece; };
  auto sr = run(s);
  EXPECT_EQ(sr.exit_code, 0);
  EXPECT_TRUE(sr.out.empty());
  EXPECT_EQ(streamed, std::string(700000, '\0'));
}

// Output past the limit is never read: the child is ended there, and its
// standard error is still read whole.
TEST(RunProcess, OutputLimitEndsTheChild) {
  platform::ProcessOptions o;
  o.argv = {"sh", "-c", "echo starting >&2; yes"};
  o.out_limit = 100000;
  auto r = run(o);
  EXPECT_TRUE(r.cut);
  EXPECT_EQ(r.out.size(), 100000u);
  EXPECT_EQ(r.err, "starting\n");

  o.argv = {"sh", "-c", "head -c 100000 /dev/zero"};
  auto whole = run(o);
  EXPECT_FALSE(whole.cut);
  EXPECT_EQ(whole.exit_code, 0);
  EXPECT_EQ(whole.out, std::string(100000, '\0'));
}

// Input handed over once the child runs reaches it; a child that never
// reads its input ends as it would, without its closed pipe ending us.
TEST(RunProcess, InputHandedOverLaterAndChildrenThatDoNotRead) {
  platform::ProcessOptions o;
  o.argv = {"sh", "-c", "cat"};
  std::string later(300000, 'y');
  o.stdin_later = [&] { return later; };
  EXPECT_EQ(run(o).out, later);

  platform::ProcessOptions closed;
  closed.argv = {"sh", "-c", "exec 0<&-; echo gone"};
  // More than a pipe holds: most of it meets a pipe without a reader.
  closed.stdin_later = [] { return std::string(1 << 20, 'z'); };
  auto r = run(closed);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "gone\n");
}

// Whatever the host ignores or blocks, the child starts with the defaults,
// as the leader of its own process group (or of its own session).
TEST(RunProcess, ChildStartsWithDefaultSignalsInItsOwnGroup) {
  struct sigaction ignore{}, old_pipe{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  // With SIGPIPE ignored, yes would complain about the closed pipe.
  auto pipe = sh("yes | head -n 1");
  EXPECT_EQ(pipe.out, "y\n");
  EXPECT_EQ(pipe.err, "");
  platform::ProcessOptions grep;
  grep.argv = {"grep", "SigBlk", "/proc/self/status"};
  auto mask = run(grep);
  EXPECT_EQ(mask.out, "SigBlk:\t0000000000000000\n");
  // Fields 5 and 6 of /proc/<pid>/stat: process group and session.
  auto group = sh("echo $$ $(cut -d' ' -f5,6 /proc/$$/stat)");
  platform::ProcessOptions session;
  session.argv = {"sh", "-c", "echo $$ $(cut -d' ' -f5,6 /proc/$$/stat)"};
  session.new_session = true;
  auto own_session = run(session);

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);

  std::string pid = group.out.substr(0, group.out.find(' '));
  EXPECT_EQ(group.out.substr(0, pid.size() * 2 + 1), pid + " " + pid) << group.out;
  EXPECT_NE(group.out, pid + " " + pid + " " + pid + "\n") << "not a session of its own";
  std::string spid = own_session.out.substr(0, own_session.out.find(' '));
  EXPECT_EQ(own_session.out, spid + " " + spid + " " + spid + "\n");
}

TEST(RunProcess, StartFailuresNameTheProgramAndTheSystemError) {
  test::TempDir dir;
  std::ofstream(dir / "not-a-program") << "plain text\n";
  fs::permissions(dir / "not-a-program", fs::perms::owner_all);
  struct Case {
    std::vector<std::string> argv;
    std::optional<fs::path> cwd;
    std::string error;
  };
  std::string text_file = (dir / "not-a-program").string();
  std::vector<Case> cases = {
      {{"corvane-no-such-program"}, {}, "failed to start corvane-no-such-program: it doesn't exist"},
      {{text_file}, {}, "failed to start " + text_file + ": it is not a program"},
      {{"true"}, dir / "gone", "failed to start true: it doesn't exist"},
  };
  for (const auto& c : cases) {
    platform::ProcessOptions o;
    o.argv = c.argv;
    o.cwd = c.cwd;
    auto r = platform::run_process(o);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

bool ended(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state follows the command name in parentheses; a zombie has ended.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The timeout ends the child and what it started in its group.
TEST(RunProcess, TimeoutEndsTheWholeGroup) {
  test::TempDir dir;
  platform::ProcessOptions o;
  o.argv = {"sh", "-c", "sleep 600 & echo $! > grandchild; wait"};
  o.cwd = dir.path();
  o.timeout = 1s;
  auto r = run(o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  std::string pid;
  std::ifstream(dir / "grandchild") >> pid;
  ASSERT_FALSE(pid.empty());
  auto limit = std::chrono::steady_clock::now() + 20s;
  while (!ended(pid) && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_TRUE(ended(pid)) << "the grandchild " << pid << " outlived the timeout";
}

TEST(StartEnvironment, ProgramsStartedDuringTheWindowsStartSeeNoneOfItsSwitches) {
  auto has = [](const std::string& entry) {
    auto env = platform::current_environment();
    return std::find(env.begin(), env.end(), entry) != env.end();
  };
  test::ScopedEnv before("CORVANE_TEST_START_SWITCH", std::nullopt);
  platform::hold_start_environment();
  // The window's switch for its own start, set after the hold.
  test::ScopedEnv during("CORVANE_TEST_START_SWITCH", "on");
  EXPECT_FALSE(has("CORVANE_TEST_START_SWITCH=on")) << "seen while the start environment is held";
  platform::release_start_environment();
  EXPECT_TRUE(has("CORVANE_TEST_START_SWITCH=on")) << "the live environment once released";
}

}  // namespace
}  // namespace corvane
