// The first pane started before the page asks for it: its output waits for
// the page, and it goes when the page asks for something else, asks too late
// or the program ends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "catalog/catalog.h"
#include "pty/first_pane.h"
#include "pty/pane_fixture.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FakePage;
using test::TempDir;

// Checks `done` first and then the deadline every 5 ms. It gives false only once the limit has
// passed with `done` still false.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A catalog whose one shell runs the script.
void one_shell(Catalog& catalog, const std::string& script) {
  // Replaces the whole shell list under its lock with the single profile "sh" that shell_in asks
  // for.
  std::lock_guard g(catalog.shells_lock);
  catalog.shells = {{"sh", "sh", "sh", "/bin/sh", {"-c", script}}};
}

// The request the first pane is started with. The cases below change one field of it.
SpawnRequest shell_in(const fs::path& folder) {
  SpawnRequest req;
  req.profile_id = "sh";
  req.cwd = folder.string();
  req.cols = 80;
  req.rows = 24;
  return req;
}

// The pid the script wrote, once it has.
pid_t written_pid(const fs::path& file) {
  // A file that is still half written may parse as 0, so the loop keeps polling. After 20 s the
  // result is 0, which callers assert against.
  pid_t pid = 0;
  eventually([&] {
    if (!fs::exists(file)) return false;
    pid = std::atoi(test::read_file(file).c_str());
    return pid > 0;
  });
  return pid;
}

TEST(FirstPane, OutputWrittenBeforeThePageAsksReachesItWholeAndInOrder) {
  FakePage page;
  TempDir dir;
  // More than the pane holds between its threads: the shell waits on a full
  // terminal until the page takes it, and nothing is dropped.
  SpawnSpec spec;
  spec.program = "/bin/sh";
  // Writes "early", then 3,000,000 'a' bytes, then "END", and exits with 4: 5 + 3,000,000 + 3
  // bytes in all.
  spec.args = {"-c", "printf early; : > started; head -c 3000000 /dev/zero | tr '\\0' a; printf END; exit 4"};
  spec.cwd = dir.path().string();
  auto started = prestart_pty(page.ptys, spec);
  ASSERT_TRUE(started) << started.error();
  // Once "started" exists, "early" has been written and the flood has begun, all before any page
  // channel exists.
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "started"); }));
  EXPECT_FALSE(find_pane(page.ptys, started->id)) << "not in the registry before the page takes it";
  auto id = page.adopt(std::move(*started));
  ASSERT_TRUE(id) << id.error();
  auto exit = page.wait_exit(*id, 30s);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["code"], 4);
  std::string out = page.output(*id);
  EXPECT_EQ(out.size(), 5u + 3000000u + 3u);
  EXPECT_TRUE(out.starts_with("early"));
  EXPECT_TRUE(out.ends_with("aaaEND"));
}

TEST(FirstPane, ThePagesFirstSpawnTakesItOnlyWhenItAsksForTheSameShell) {
  struct Case {
    const char* what;
    std::function<void(SpawnRequest&, const fs::path&)> change;
    bool taken;
  };
  // Only the folder (a trailing slash ignored), the profile and the absence of an agent or
  // installer decide a match. The size does not.
  const Case cases[] = {
      {"the same shell in the same folder", [](SpawnRequest&, const fs::path&) {}, true},
      {"the same folder written with a slash at its end",
       [](SpawnRequest& r, const fs::path& dir) { r.cwd = dir.string() + "/"; }, true},
      {"at another size",
       [](SpawnRequest& r, const fs::path&) {
         r.cols = 132;
         r.rows = 50;
       },
       true},
      {"another folder", [](SpawnRequest& r, const fs::path&) { r.cwd = "/"; }, false},
      {"another shell", [](SpawnRequest& r, const fs::path&) { r.profile_id = "zsh"; }, false},
      {"an agent", [](SpawnRequest& r, const fs::path&) { r.agent_id = "claude"; }, false},
      {"an installer", [](SpawnRequest& r, const fs::path&) { r.install = "codex"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePage page;
    TempDir dir;
    Catalog catalog;
    // `exec` keeps the pid that was written, so the test can watch that process live or end.
    one_shell(catalog, "echo $$ > pid; printf 'ready '; exec sleep 60");
    ASSERT_TRUE(start_first_pane(page.ptys, catalog, shell_in(dir.path()), spawns_so_far()));
    pid_t pid = written_pid(dir / "pid");
    ASSERT_GT(pid, 0);
    SpawnRequest asked = shell_in(dir.path());
    c.change(asked, dir.path());
    // Only the first call is offered the pane; the check at the end of the loop shows a second
    // call gets nothing.
    auto taken = take_first_pane(asked);
    ASSERT_EQ(taken.has_value(), c.taken);
    if (taken) {
      auto id = page.adopt(std::move(*taken));
      ASSERT_TRUE(id) << id.error();
      EXPECT_TRUE(page.wait_output(*id, "ready "));
      EXPECT_FALSE(test::process_gone(pid));
      EXPECT_TRUE(find_pane(page.ptys, *id));
    } else {
      EXPECT_TRUE(eventually([&] { return test::process_gone(pid); })) << "the shell nobody took is ended";
    }
    // Only the first spawn is offered it.
    EXPECT_FALSE(take_first_pane(shell_in(dir.path())));
  }
}

TEST(FirstPane, EndsWhenThePageDoesNotAskInTimeOrTheProgramEnds) {
  for (bool at_exit : {false, true}) {
    SCOPED_TRACE(at_exit ? "the program ends" : "the page does not ask in time");
    FakePage page;
    TempDir dir;
    Catalog catalog;
    one_shell(catalog, "echo $$ > pid; exec sleep 60");
    // The 100 ms limit makes the pane end by itself. The 60 s limit leaves the ending to
    // end_first_pane.
    ASSERT_TRUE(start_first_pane(page.ptys, catalog, shell_in(dir.path()), spawns_so_far(), at_exit ? 60s : 100ms));
    pid_t pid = written_pid(dir / "pid");
    ASSERT_GT(pid, 0);
    if (at_exit) {
      end_first_pane();
      // Checked at once, with no polling: end_first_pane has ended the shell by the time it
      // returns.
      EXPECT_TRUE(test::process_gone(pid)) << "ended before the program goes";
    } else {
      EXPECT_TRUE(eventually([&] { return test::process_gone(pid); }));
    }
    // Either way, nothing is left to take.
    EXPECT_FALSE(take_first_pane(shell_in(dir.path())));
  }
}

TEST(FirstPane, APaneStartedAfterThePageAlreadyAskedIsEndedAtOnce) {
  FakePage page;
  TempDir dir;
  Catalog catalog;
  one_shell(catalog, "exec sleep 60");
  // Taken before the take, so start_first_pane sees that a spawn has already happened and refuses.
  uint64_t before = spawns_so_far();
  // The page's first spawn comes while the pane is still being decided on.
  EXPECT_FALSE(take_first_pane(shell_in(dir.path())));
  EXPECT_FALSE(start_first_pane(page.ptys, catalog, shell_in(dir.path()), before));
  EXPECT_FALSE(take_first_pane(shell_in(dir.path()))) << "no later spawn is offered it";
}

}  // namespace
}  // namespace corvane
