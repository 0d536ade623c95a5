#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>

#include "context/app_context.h"
#include "fatal/fatal.h"
#include "fatal/startup.h"
#include "platform/crash.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

TEST(ResetWebview, MovesTheFolderAsideAndLogsIt) {
  TempDir home;
  ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
  ScopedEnv profile("CORVANE_PROFILE", "work");
  test::FreshDataDir fresh;
  fs::path folder = home / "config/Corvane-work/WebView2";
  write_file(folder / "cache.db", "x");
  ASSERT_EQ(webview_data_folder(), folder);

  handle_reset_request({"corvane", "--open", "/x", "--reset-webview"});
  EXPECT_TRUE(display_reset_attempted());
  EXPECT_FALSE(fs::exists(folder));
  std::vector<fs::path> moved;
  for (const auto& e : fs::directory_iterator(folder.parent_path()))
    if (e.path().filename().string().starts_with("WebView2.reset-")) moved.push_back(e.path());
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(read_file(moved[0] / "cache.db"), "x");
  std::string log = read_file(startup_log_path());
  EXPECT_NE(log.find("display cache reset: moved " + folder.string() + " to " + moved[0].string()), std::string::npos)
      << log;
}

TEST(ResetWebview, MissingFolderWritesNothingAndDoesNotWait) {
  TempDir home;
  ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
  test::FreshDataDir fresh;
  auto start = std::chrono::steady_clock::now();
  reset_webview_folder(home / "absent");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(startup_log_path()));
}

TEST(ResetWebview, AFolderThatCannotMoveIsTriedThenLogged) {
  TempDir home;
  ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
  test::FreshDataDir fresh;
  // A folder whose name cannot take the suffix: the rename keeps failing.
  fs::path folder = home / std::string(250, 'w');
  fs::create_directories(folder);
  reset_webview_folder(folder, 3, std::chrono::milliseconds(1));
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_NE(read_file(startup_log_path()).find("couldn't move " + folder.string() + " aside (still in use)"),
            std::string::npos);
}

TEST(WindowState, LegacyFileIsCopiedOnlyWhenOursIsMissing) {
  TempDir home;
  fs::path legacy = home / std::string(kFormerAppIdentifier) / std::string(kWindowStateFile);
  fs::path ours = home / std::string(kAppIdentifier) / std::string(kWindowStateFile);
  write_file(legacy, "old");
  copy_legacy_window_state(home.path());
  EXPECT_EQ(read_file(ours), "old");

  write_file(legacy, "newer");
  copy_legacy_window_state(home.path());
  EXPECT_EQ(read_file(ours), "old");  // never overwritten

  TempDir other;
  fs::create_directories(other / std::string(kFormerAppIdentifier) / std::string(kWindowStateFile));
  copy_legacy_window_state(other.path());
  EXPECT_FALSE(fs::exists(other / std::string(kAppIdentifier) / std::string(kWindowStateFile)));
  copy_legacy_window_state(std::nullopt);
}

TEST(Panic, ReportText) {
  EXPECT_EQ(panic_report("src/a.cpp", 12, 5, std::nullopt), "panicked at src/a.cpp:12:5");
  EXPECT_EQ(panic_report("src/a.cpp", 12, 5, "boom"), "panicked at src/a.cpp:12:5:\nboom");
}

TEST(Panic, OffTheMainThreadOnlyTheLog) {
  TempDir home;
  ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
  test::FreshDataDir fresh;
  mark_main_thread();
  std::thread([] { report_panic("panicked at x.cpp:1:1:\non a pane thread"); }).join();
  EXPECT_NE(read_file(startup_log_path()).find("Corvane 0.2.5: panicked at x.cpp:1:1:\non a pane thread\n"),
            std::string::npos);
}

// A fault deep in a recursion (a full stack) still leaves its line in the
// log, written by the handler alone, and the process ends by the signal.
TEST(CrashHandler, LogsTheSignalFromAFullStack) {
  TempDir dir;
  fs::path log = dir / "startup-error.log";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    platform::on_fatal_signal(log, "Corvane 0.2.5");
    struct rlimit small{1 << 20, 1 << 20};
    setrlimit(RLIMIT_STACK, &small);
    std::function<int(int)> down = [&](int n) -> int { return n == 0 ? 0 : 1 + down(n - 1); };
    volatile int sink = down(100000000);
    _exit(sink);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  std::string text = read_file(log);
  EXPECT_TRUE(text.starts_with("[unix ")) << text;
  EXPECT_TRUE(text.ends_with("] Corvane 0.2.5: fatal signal 11 (Segmentation fault)\n")) << text;
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace corvane
