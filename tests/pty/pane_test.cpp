// Real panes: a real pseudo terminal, real shells and programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/orphans.h"
#include "platform/pane_container.h"
#include "platform/process_tree.h"
#include "platform/session_watch.h"
#include "pty/pane_fixture.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::FakePage;

TEST(Pane, OutputArrivesInOrderAndCompleteThenTheExitCode) {
  FakePage page;
  // 2000 numbered lines; the terminal turns each "\n" into "\r\n".
  auto id = page.spawn_sh("i=0; while [ $i -lt 2000 ]; do printf 'line %d\\n' $i; i=$((i+1)); done; exit 3");
  ASSERT_TRUE(id) << id.error();
  auto exit = page.wait_exit(*id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["code"], 3);
  std::string expected;
  for (int i = 0; i < 2000; ++i) expected += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(page.output(*id), expected);
  EXPECT_TRUE(page.wait_removed(*id));
}

TEST(Pane, IdsStartAtOneAndAFailedStartUsesUpItsId) {
  FakePage page;
  SpawnSpec missing;
  missing.program = "/nonexistent/corvane-no-such-program";
  auto first = page.spawn(missing);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "failed to start /nonexistent/corvane-no-such-program: it doesn't exist");
  missing.program = "corvane-no-such-program";
  auto second = page.spawn(missing);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "failed to start corvane-no-such-program: it doesn't exist");
  auto third = page.spawn_sh("exit 0");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(*third, 3u);
  ASSERT_TRUE(page.wait_exit(3));
  EXPECT_TRUE(page.wait_removed(3));
  EXPECT_EQ(pane_pids(page.ptys).size(), 0u);
}

TEST(Pane, SizeIsClampedAndResizeIsSeenByTheChild) {
  FakePage page;
  auto id = page.spawn_sh("stty size; read line; stty size; read line; stty size", 5, 1);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(page.wait_output(*id, "2 10\r\n"));
  ASSERT_TRUE(resize_pane(page.ptys, *id, 120, 30));
  ASSERT_TRUE(write_to_pane(page.ptys, *id, "\n"));
  ASSERT_TRUE(page.wait_output(*id, "30 120\r\n"));
  ASSERT_TRUE(resize_pane(page.ptys, *id, 4, 0));
  ASSERT_TRUE(write_to_pane(page.ptys, *id, "\n"));
  auto exit = page.wait_exit(*id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["code"], 0);
  EXPECT_NE(page.output(*id).find("30 120\r\n\r\n2 10\r\n"), std::string::npos) << page.output(*id);
  // The child has gone: a resize is a no-op until the pane leaves the registry.
}

TEST(Pane, KillEndsTheWholeTreeAndReportsCodeOne) {
  FakePage page;
  auto id = page.spawn_sh("sh -c 'sleep 999; true' & sleep 999");
  ASSERT_TRUE(id) << id.error();
  auto pids = pane_pids(page.ptys);
  ASSERT_EQ(pids.size(), 1u);
  pid_t root = pids[0].second;
  std::vector<pid_t> tree;
  for (int i = 0; i < 500 && tree.size() < 4; ++i) {
    tree = platform::process_tree(root);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(tree.size(), 4u) << "sh, sleep, sh, sleep";
  kill_pane(page.ptys, *id);
  auto exit = page.wait_exit(*id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["code"], 1);
  for (pid_t p : tree) {
    for (int i = 0; i < 200 && !test::process_gone(p); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(test::process_gone(p)) << p;
  }
}

TEST(Pane, ALaunchFileTheShellNeverReadGoesWithIt) {
  test::TempDir dir;
  auto file = dir / "launch-x";
  {
    std::ofstream(file) << "export OPENROUTER_API_KEY=sk-or-test\n";
  }
  FakePage page;
  SpawnSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "sleep 999"};
  spec.launch_file = file;
  auto id = page.spawn(std::move(spec));
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(std::filesystem::exists(file));
  kill_pane(page.ptys, *id);
  ASSERT_TRUE(page.wait_exit(*id));
  for (int i = 0; i < 500 && std::filesystem::exists(file); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Pane, ABackgroundChildHoldingTheTerminalDoesNotHoldBackTheExit) {
  FakePage page;
  test::TempDir dir;
  auto pidfile = (dir / "bg.pid").string();
  auto id = page.spawn_sh("trap '' HUP; sleep 60 & echo $! > " + pidfile + "; echo started; exit 0");
  ASSERT_TRUE(id) << id.error();
  auto exit = page.wait_exit(*id, 15s);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["code"], 0);
  EXPECT_NE(page.output(*id).find("started"), std::string::npos);
  // It was attached to the pane's terminal: it ends with the pane.
  pid_t bg = std::stoi(test::read_file(pidfile));
  EXPECT_TRUE(test::process_gone(bg));
}

// Whatever a pane starts ends with it, however the pane ends: what stays
// attached to its terminal, and what left the terminal's session (setsid,
// daemons that fork twice), which only the pane's group still holds, or
// where there is no group, which was re-parented to us. With `reaped`, what
// ended must also be gone from the process table (we reaped it).
void every_end_takes_every_process(bool reaped) {
  // Each leaves one process behind and writes its pid to "$d/left".
  const std::vector<std::string> leftovers = {
      R"((trap '' HUP; exec sh -c 'echo $$ >"$0/left"; exec sleep 1000' "$d") &)",
      R"((sh -c 'echo $$ >"$0/left"; exec sleep 1000' "$d" &))",
      R"(nohup sh -c 'echo $$ >"$0/left"; exec sleep 1000' "$d" >/dev/null 2>&1 &)",
      R"(sh -c 'echo $$ >"$0/left"; exec sleep 1000' "$d" &)",
      R"(setsid sh -c 'echo $$ >"$0/left"; exec sleep 1000' "$d" &)",
      R"(setsid -f sh -c 'trap "" HUP; echo $$ >"$0/left"; exec sleep 1000' "$d")",
      R"((setsid sh -c 'sh -c "trap \"\" HUP; echo \$\$ >\"\$0/left\"; exec sleep 1000" "$0" &' "$d" &))",
      // Out of the session with its environment cleared: no mark left.
      R"(setsid env -i /bin/sh -c 'echo $$ >"$0/left"; exec /bin/sleep 1000' "$d" &)",
      R"((setsid env -i /bin/sh -c 'trap "" HUP; echo $$ >"$0/left"; exec /bin/sleep 1000' "$d" &))",
  };
  enum class End { Kill, KillAll, ShellExit };
  uint32_t pane = 0;
  for (End end : {End::Kill, End::KillAll, End::ShellExit}) {
    for (const auto& leftover : leftovers) {
      SCOPED_TRACE(leftover + " / end " + std::to_string(int(end)));
      FakePage page;
      // Pane ids are unique within a host, as each page's here.
      page.ptys.next_id->store(pane++ * 10);
      test::TempDir dir;
      auto left_file = (dir / "left").string();
      std::string script = "d='" + dir.path().string() + "'\n" + leftover +
                           "\nwhile [ ! -s \"$d/left\" ]; do sleep 0.05; done\necho started\n" +
                           (end == End::ShellExit ? "exit 0" : "exec sleep 1000");
      auto id = page.spawn_sh(script);
      ASSERT_TRUE(id) << id.error();
      ASSERT_TRUE(page.wait_output(*id, "started"));
      pid_t left = 0;
      for (int i = 0; i < 500 && !left; ++i) {
        auto text = test::read_file(left_file);
        if (!text.empty() && text.back() == '\n') left = std::stoi(text);
        else std::this_thread::sleep_for(10ms);
      }
      ASSERT_GT(left, 1);
      if (end == End::Kill) kill_pane(page.ptys, *id);
      if (end == End::KillAll) kill_all_panes(page.ptys);
      ASSERT_TRUE(page.wait_exit(*id, 30s));
      for (int i = 0; i < 500 && !test::process_gone(left); ++i) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(test::process_gone(left));
      if (reaped) {
        auto stat = "/proc/" + std::to_string(left);
        for (int i = 0; i < 500 && std::filesystem::exists(stat); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(std::filesystem::exists(stat)) << "left unreaped";
      }
      kill(left, SIGKILL);
    }
  }
}

TEST(Pane, EveryEndTakesEveryProcessThePaneStarted) {
  if (!platform::PaneContainer::create()) GTEST_SKIP() << "this system gives us no cgroup v2 group";
  every_end_takes_every_process(false);
}

// Where no group can be had, the host adopts what leaves the pane's session,
// ends it with the pane and reaps it.
TEST(Pane, WithoutAGroupEveryEndStillTakesEveryProcess) {
  test::ScopedEnv no_groups("CORVANE_NO_PANE_GROUPS", "1");
  ASSERT_FALSE(platform::PaneContainer::create());
  if (!platform::adopt_orphans()) GTEST_SKIP() << "this system refuses us as our descendants' reaper";
  every_end_takes_every_process(true);
}

// A process reaped between the opening of its stat file and the read (the
// host reaping what a pane left) is gone; the read fails with ESRCH.
TEST(PaneFixture, AProcessReapedAfterItsStatFileWasOpenedIsGone) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  std::ifstream zombie("/proc/" + std::to_string(child) + "/stat");
  ASSERT_TRUE(zombie.is_open());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(test::process_state(zombie), std::nullopt);
  EXPECT_TRUE(test::process_gone(child));

  std::ifstream self("/proc/self/stat");
  EXPECT_EQ(test::process_state(self), 'R');
}

TEST(Pane, ChildEnvironmentAndFolder) {
  test::TempDir home;
  test::ScopedEnv h("HOME", home.path().string());
  test::ScopedEnv nc("NO_COLOR", "1");
  test::ScopedEnv term("TERM", "dumb");
  test::ScopedEnv tp("TERM_PROGRAM", "vscode");
  test::ScopedEnv cv("CORVANE_PANE_ID", "77");
  test::ScopedEnv ch(platform::kHostMarkName, "another host's");
  FakePage page;
  SpawnSpec spec;
  spec.program = "sh";
  spec.args = {"-c", "env; echo cwd=$(pwd)"};
  spec.env = {{"EXTRA_ONE", "a b"}, {"COLORTERM", "override"}};
  spec.cwd = (home / "no-such-folder").string();
  auto id = page.spawn(spec);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(page.wait_exit(*id));
  auto out = "\n" + page.output(*id);
  auto has = [&](const std::string& line) { return out.find("\n" + line + "\r\n") != std::string::npos; };
  EXPECT_TRUE(has("TERM=xterm-256color")) << out;
  EXPECT_TRUE(has("COLORTERM=override"));
  EXPECT_TRUE(has("TERM_PROGRAM=Corvane"));
  EXPECT_TRUE(has("TERM_PROGRAM_VERSION=0.2.5"));
  EXPECT_TRUE(has("CORVANE=1"));
  EXPECT_TRUE(has("CORVANE_PANE_ID=" + std::to_string(*id)));
  EXPECT_TRUE(has(std::string(platform::kHostMarkName) + "=" + platform::host_mark())) << out;
  EXPECT_TRUE(has("EXTRA_ONE=a b"));
  EXPECT_EQ(out.find("NO_COLOR"), std::string::npos);
  EXPECT_TRUE(has("cwd=" + home.path().string()));

  test::TempDir work;
  spec.args = {"-c", "pwd"};
  spec.cwd = work.path().string();
  auto in_work = page.spawn(spec);
  ASSERT_TRUE(in_work);
  ASSERT_TRUE(page.wait_exit(*in_work));
  EXPECT_EQ(page.output(*in_work), work.path().string() + "\r\n");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The watcher names the terminal's foreground job while it runs and reports
// the empty name once the shell has the terminal back; the files the job
// holds open give the conversation id. Under ThreadSanitizer too.
TEST(Pane, WatcherFollowsTheForegroundJob) {
  test::TempDir dir;
  FakePage page;
  SpawnSpec spec;
  spec.program = "/bin/sh";
  // Job control gives the job a group of its own, in the foreground.
  spec.args = {"-c", "set -m\n/bin/sh -c 'exec 3>\"$0\"; echo job-up; read x' '" + (dir / "conv-42.log").string() +
                         "'\necho job-done\nread y\n"};
  spec.watch.identify = [](const platform::ProcessCommand& p) -> std::optional<std::string> {
    if (p.argv.size() > 1 && p.argv[1] == "-c") return "stand-in";
    return std::nullopt;
  };
  spec.watch.session_of_file = [](const std::filesystem::path& f) -> std::optional<std::string> {
    if (f.filename() == "conv-42.log") return "42";
    return std::nullopt;
  };
  auto id = page.spawn(std::move(spec));
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(page.wait_output(*id, "job-up")) << page.output(*id);
  auto metas = [&](const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& e : page.events())
      if (e.name == "pane-meta" && e.payload["id"] == *id && e.payload["kind"] == kind)
        out.push_back(e.payload["value"]);
    return out;
  };
  auto wait_for = [&](auto done) {
    for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  EXPECT_TRUE(wait_for([&] { return metas("agent") == std::vector<std::string>{"stand-in"}; }));
  EXPECT_TRUE(wait_for([&] { return metas("session") == std::vector<std::string>{"42"}; }));
  ASSERT_TRUE(write_to_pane(page.ptys, *id, "\n"));
  ASSERT_TRUE(page.wait_output(*id, "job-done")) << page.output(*id);
  EXPECT_TRUE(wait_for([&] { return metas("agent") == std::vector<std::string>{"stand-in", ""}; }));
  ASSERT_TRUE(write_to_pane(page.ptys, *id, "\n"));
  EXPECT_TRUE(page.wait_exit(*id));
}

// A prompt mark is the shell's only while the shell holds the terminal: a
// job in the foreground that marks its own messages (as Pi does) draws no
// prompt, and the shell's own mark after it still counts.
TEST(Pane, PromptMarksOnlyFromTheShell) {
  FakePage page;
  SpawnSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c",
               "set -m\n/bin/sh -c 'printf \"\\033]133;A\\007job-up\\n\"; read x'\n"
               "printf '\\033]133;A\\007shell-prompt\\n'\nread y\n"};
  auto id = page.spawn(std::move(spec));
  ASSERT_TRUE(id) << id.error();
  auto prompts = [&] {
    std::vector<std::string> out;
    for (const auto& e : page.events())
      if (e.name == "pane-meta" && e.payload["id"] == *id && e.payload["kind"] == "prompt")
        out.push_back(e.payload["value"]);
    return out;
  };
  // A batch's events go out before its bytes.
  ASSERT_TRUE(page.wait_output(*id, "job-up")) << page.output(*id);
  EXPECT_EQ(prompts(), std::vector<std::string>{});
  ASSERT_TRUE(write_to_pane(page.ptys, *id, "\n"));
  ASSERT_TRUE(page.wait_output(*id, "shell-prompt")) << page.output(*id);
  EXPECT_EQ(prompts(), std::vector<std::string>{"A"});
  ASSERT_TRUE(write_to_pane(page.ptys, *id, "\n"));
  EXPECT_TRUE(page.wait_exit(*id));
}

}  // namespace
}  // namespace corvane
