// The code watcher: kind merging, batching, filtering, and real inotify
// watches reporting through the "code-changed" event.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "app/commands.h"
#include "code/watcher.h"
#include "core/dispatcher.h"
#include "core/events.h"
#include "platform/file_watch.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace corvane::code {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::unique_fd;
using test::TempDir;
using test::write_file;
using K = ChangeKind;

// Rows are the pending kind (none, Create, Write, Remove) and columns the incoming kind.
TEST(WatchBatch, KindMerging) {
  const std::optional<K> pending[] = {std::nullopt, K::Create, K::Write, K::Remove};
  const K incoming[] = {K::Create, K::Write, K::Remove};
  // A Write after a pending Create stays Create, since the file is still new to whoever receives
  // the batch; every other pairing takes the incoming kind.
  const K expected[4][3] = {{K::Create, K::Write, K::Remove},
                            {K::Create, K::Create, K::Remove},
                            {K::Create, K::Write, K::Remove},
                            {K::Create, K::Write, K::Remove}};
  // All twelve pairs are checked; the message names the failing row and column.
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 3; ++col)
      EXPECT_EQ(merge_change_kind(pending[row], incoming[col]), expected[row][col]) << row << "," << col;
}

TEST(WatchBatch, WindowOpensWithTheFirstChangeAndIsNotExtended) {
  PendingChanges p;
  auto t0 = PendingChanges::Clock::now();
  EXPECT_FALSE(p.deadline());
  // The first change opens the batching window at t0.
  p.add("a", K::Create, t0);
  p.add("b", K::Write, t0 + 100ms);
  // A second change to "a" merges into its existing entry (Create then Write stays Create) and
  // keeps its first position.
  p.add("a", K::Write, t0 + 110ms);
  // The deadline is fixed by the first change at t0 + 120ms; the adds at 100ms and 110ms do not
  // push it later.
  EXPECT_EQ(p.deadline(), t0 + 120ms);
  // take answers entries in first-seen order and empties the pending set, which is why the
  // deadline is empty again next.
  auto batch = p.take();
  EXPECT_EQ(batch, (std::vector<std::pair<std::string, K>>{{"a", K::Create}, {"b", K::Write}}));
  EXPECT_FALSE(p.deadline());
  p.add("c", K::Remove, t0 + 130ms);
  // A change after take opens a fresh window from its own time: 130ms + 120ms = 250ms.
  EXPECT_EQ(p.deadline(), t0 + 250ms);
}

TEST(WatchBatch, SettledAgainstTheFilesAsTheyAreWhenSent) {
  TempDir tmp;
  write_file(tmp / "made.txt", "here");
  write_file(tmp / "written.txt", "here");
  // "sedAb12Cd" is not on disk, as an editor's renamed-away temporary, so its Create is dropped;
  // "renamed-away.txt" is missing too, so its Write becomes Remove; "deleted.txt" stays Remove.
  std::vector<std::pair<std::string, K>> batch = {{"made.txt", K::Create},
                                                  {"written.txt", K::Write},
                                                  {"sedAb12Cd", K::Create},
                                                  {"renamed-away.txt", K::Write},
                                                  {"deleted.txt", K::Remove}};
  EXPECT_EQ(settle_changes(tmp.path().string(), batch),
            (std::vector<std::pair<std::string, K>>{{"made.txt", K::Create},
                                                    {"written.txt", K::Write},
                                                    {"renamed-away.txt", K::Remove},
                                                    {"deleted.txt", K::Remove}}));
}

TEST(WatchFilter, GitFoldersIgnoreRulesAndFolders) {
  TempDir tmp;
  fs::path root = tmp / "space";
  write_file(root / ".gitignore", "*.log\n!keep.log\n");
  write_file(root / "packages/.gitignore", "dist\n");
  write_file(root / "packages/app/.gitignore", "build\n");  // two levels down: not read
  fs::create_directories(root / "folder");
  // The rules combine the root's file with packages/.gitignore; that file's "dist" has no slash,
  // so it matches at any depth below packages, as the key at 456 shows.
  auto rules = watch_ignore_rules(root.string());
  std::string r = root.string();
  auto key = [&](const std::string& rel) { return watch_change_key(r, (root / rel).string(), rules); };
  EXPECT_EQ(key("src/a.ts"), "src/a.ts");
  EXPECT_EQ(key("keep.log"), "keep.log");
  EXPECT_EQ(key("other.log"), std::nullopt);
  EXPECT_EQ(key("dist/bundle.js"), std::nullopt);
  EXPECT_EQ(key("packages/app/dist/x.js"), std::nullopt);
  // Reported because "build" is only in packages/app/.gitignore.
  EXPECT_EQ(key("packages/app/build/x.o"), "packages/app/build/x.o");
  // A .git folder's contents are dropped at any depth, whatever the rules say.
  EXPECT_EQ(key(".git/index"), std::nullopt);
  EXPECT_EQ(key("sub/.git/index"), std::nullopt);
  // An existing folder is dropped, but "removed-folder", absent from disk, is kept, since nothing
  // shows it was a folder; the key thus depends on the disk at the time it is asked.
  EXPECT_EQ(key("folder"), std::nullopt);
  EXPECT_EQ(key("removed-folder"), "removed-folder");
  EXPECT_EQ(watch_change_key(r, (tmp / "elsewhere.txt").string(), rules), std::nullopt);
  // A trailing slash on the root and a "./" in the path both normalise away, leaving "x".
  EXPECT_EQ(watch_change_key(r + "/", r + "/./x", rules), "x");
  IgnoreRules root_dist;
  root_dist.add_lines("dist/\n");
  fs::create_directories(root / "packages/app/dist");
  // "dist/" matches a folder named dist at any depth; the folder is made on disk so the parent is
  // known to be one, and the file inside it is dropped.
  EXPECT_EQ(watch_change_key(r, r + "/packages/app/dist/a.js", root_dist), std::nullopt);
}

// Collects "code-changed" batches of one root.
class Recorder {
 public:
  Recorder() {
    // Every "code-changed" payload is parsed and stored under mu_, and waiters in until are woken
    // to re-check.
    set_event_sink([this](std::string_view event, const std::string& json) {
      if (event != "code-changed") return;
      std::lock_guard lock(mu_);
      batches_.push_back(Json::parse(json));
      cv_.notify_all();
    });
  }
  // Clearing the sink keeps later events from calling into this destroyed Recorder.
  ~Recorder() { set_event_sink(nullptr); }

  // Waits until a batch of root reports path; answers every change of root
  // seen so far as "path=kind" lines per batch.
  std::vector<std::map<std::string, std::string>> until(const std::string& root, const std::string& path,
                                                        std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mu_);
    std::vector<std::map<std::string, std::string>> out;
    // The predicate rebuilds out from every stored batch on each wake, so batches that arrived
    // before the call count too; on timeout out still holds what was seen.
    cv_.wait_for(lock, limit, [&] {
      out.clear();
      bool seen = false;
      for (const auto& b : batches_) {
        if (b["root"] != root) continue;
        std::map<std::string, std::string> changes;
        for (const auto& c : b["changes"]) {
          // Within one batch a later entry for the same path overwrites an earlier one.
          changes[c["path"]] = c["kind"];
          seen = seen || c["path"] == path;
        }
        out.push_back(changes);
      }
      return seen;
    });
    return out;
  }

  // Dropping stored batches makes a following until see only later events.
  void clear() {
    std::lock_guard lock(mu_);
    batches_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> batches_;
};

// Batches are folded in order, so a path reported in several takes its kind from the last one.
std::map<std::string, std::string> merged(const std::vector<std::map<std::string, std::string>>& batches) {
  std::map<std::string, std::string> all;
  for (const auto& b : batches)
    for (const auto& [p, k] : b) all[p] = k;
  return all;
}

TEST(CodeWatch, ReportsFilesNotFoldersGitOrIgnoredPaths) {
  TempDir tmp;
  std::string root = tmp.path().string();
  write_file(tmp / ".gitignore", "*.log\n");
  write_file(tmp / "old.txt", "old");
  write_file(tmp / "gone/inner.txt", "x");
  fs::create_directories(tmp / ".git");
  Recorder rec;
  ASSERT_TRUE(create_code_watcher(root));
  write_file(tmp / "new.txt", "created and written");
  write_file(tmp / ".git/index", "internal");
  write_file(tmp / "debug.log", "ignored");
  fs::create_directories(tmp / "made/deeper");
  write_file(tmp / "made/deeper/file.txt", "inside a new folder");
  fs::rename(tmp / "old.txt", tmp / "renamed.txt");
  fs::remove_all(tmp / "gone");
  // Written last: once a batch carries it, the earlier changes are expected in that batch or one
  // before it.
  write_file(tmp / "marker", "");
  auto all = merged(rec.until(root, "marker"));
  // A rename shows as a remove of the old name and a write of the new; a removed folder reports
  // its file and itself; .git/index, debug.log and the created folders are absent.
  EXPECT_EQ(all, (std::map<std::string, std::string>{{"new.txt", "create"},
                                                     {"made/deeper/file.txt", "create"},
                                                     {"old.txt", "remove"},
                                                     {"renamed.txt", "write"},
                                                     {"gone/inner.txt", "remove"},
                                                     {"gone", "remove"},
                                                     {"marker", "create"}}));
  // Stopping the watch keeps its events out of later tests.
  drop_code_watcher();
}

// sed -i writes a temporary file beside the file and renames it over it.
TEST(CodeWatch, AnEditorsTemporaryFileIsNotReported) {
  TempDir tmp;
  std::string root = tmp.path().string();
  write_file(tmp / "a.txt", "one\n");
  Recorder rec;
  ASSERT_TRUE(create_code_watcher(root));
  // sed writes a temporary beside a.txt and renames it over, so only a.txt's write may surface.
  ASSERT_EQ(std::system(("sed -i s/one/two/ '" + (tmp / "a.txt").string() + "'").c_str()), 0);
  write_file(tmp / "marker", "");
  auto all = merged(rec.until(root, "marker"));
  EXPECT_EQ(all, (std::map<std::string, std::string>{{"a.txt", "write"}, {"marker", "create"}}));
  drop_code_watcher();
}

// A file opened with no name (O_TMPFILE) is written before it is linked in;
// the kernel reports those writes under "#<inode>", a name the folder never
// holds. The view's own save is written so: only the saved file is reported,
// as is a real file whose name looks the same.
TEST(CodeWatch, WritesToAFileWithNoNameAreNotReported) {
  TempDir tmp;
  std::string root = tmp.path().string();
  write_file(tmp / "a.txt", "one\n");
  Recorder rec;
  ASSERT_TRUE(create_code_watcher(root));
  // The save goes through the view's own command, so its unnamed-file writes reach the watcher.
  auto saved = call_command("code_write",
                            Json{{"root", root}, {"rel", "a.txt"}, {"text", "two\n"}, {"expected", nullptr}});
  ASSERT_TRUE(saved && saved->ok) << (saved ? saved->json : "no such command");
  {
    // A scratch file with no name that is never linked in.
    unique_fd scratch(::open(root.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(scratch) << std::strerror(errno);
    ASSERT_EQ(::write(scratch.get(), "scratch", 7), 7);
  }
  // A real file named like the kernel's "#<inode>" form must still be reported, so filtering
  // cannot rest on the name alone.
  write_file(tmp / "#12", "a real file");
  write_file(tmp / "marker", "");
  auto all = merged(rec.until(root, "marker"));
  EXPECT_EQ(all, (std::map<std::string, std::string>{{"a.txt", "write"}, {"#12", "create"}, {"marker", "create"}}));
  drop_code_watcher();
}

TEST(CodeWatch, SameRootKeepsTheRunningWatchAndUnwatchReadsRulesAfresh) {
  TempDir tmp;
  std::string root = tmp.path().string();
  write_file(tmp / ".gitignore", "*.tmp\n");
  Recorder rec;
  ASSERT_TRUE(create_code_watcher(root));
  // Emptying .gitignore and asking again for the same root keeps the running watch with its old
  // "*.tmp" rule, so a.tmp stays hidden.
  write_file(tmp / ".gitignore", "");
  ASSERT_TRUE(create_code_watcher(root));
  write_file(tmp / "a.tmp", "");
  write_file(tmp / "marker1", "");
  auto first = merged(rec.until(root, "marker1"));
  EXPECT_FALSE(first.contains("a.tmp"));
  auto unwatch = call_command("code_unwatch", Json::object());
  ASSERT_TRUE(unwatch && unwatch->ok);
  // Unwatching answers JSON null.
  EXPECT_EQ(unwatch->json, "null");
  rec.clear();
  // A fresh watch reads the now-empty .gitignore, so b.tmp is reported.
  auto watch = call_command("code_watch", Json{{"root", root}});
  ASSERT_TRUE(watch && watch->ok) << watch->json;
  write_file(tmp / "b.tmp", "");
  write_file(tmp / "marker2", "");
  EXPECT_TRUE(merged(rec.until(root, "marker2")).contains("b.tmp"));
  drop_code_watcher();
}

TEST(CodeWatch, FailedWatchLeavesNoneRunning) {
  TempDir a, b;
  Recorder rec;
  ASSERT_TRUE(create_code_watcher(a.path().string()));
  std::string missing = (a / "missing").string();
  // Watching a missing path fails with this message and, per the test's name, leaves no watcher
  // running at all.
  auto failed = call_command("code_watch", Json{{"root", missing}});
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->json, Json("Couldn't watch " + missing + ": it doesn't exist").dump());
  // The old watch is gone: a change there is never reported, while a later
  // change under a new watch is.
  write_file(a / "unseen", "");
  ASSERT_TRUE(create_code_watcher(b.path().string()));
  write_file(b / "marker", "");
  // Waiting for b's marker gives any event from a's old watch time to arrive before the check
  // below, which waits no further.
  rec.until(b.path().string(), "marker");
  EXPECT_TRUE(rec.until(a.path().string(), "unseen", 0s).empty());
  drop_code_watcher();
  // Unwatching with nothing running still answers null.
  EXPECT_EQ(call_command("code_unwatch", Json::object())->json, "null");
}

// Every inotify watch of this process, read from the kernel's fd listing.
size_t inotify_watches() {
  size_t n = 0;
  std::error_code ec;
  // Each watch on an inotify fd appears as one "inotify wd:" line in that fd's fdinfo; an
  // unreadable /proc just yields 0.
  for (const auto& e : fs::directory_iterator("/proc/self/fdinfo", ec)) {
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("inotify wd:")) ++n;
  }
  return n;
}

// Waits until the watch count meets the condition; answers the last count.
template <class Pred>
size_t watches_when(Pred pred, std::chrono::seconds limit = 10s) {
  // Polls every 5ms until the condition holds or the limit passes; callers check the returned
  // count again.
  auto end = std::chrono::steady_clock::now() + limit;
  size_t n = inotify_watches();
  while (!pred(n) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
    n = inotify_watches();
  }
  return n;
}

TEST(FileWatch, DroppingDoesNotWaitForABusyWatcher) {
  TempDir tmp;
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, released = false;
  };
  auto gate = std::make_shared<Gate>();
  auto watch = platform::watch_tree(
      tmp.path(),
      [gate](platform::WatchResult) {
        std::unique_lock lock(gate->mu);
        gate->entered = true;
        gate->cv.notify_all();
        // The callback holds the watcher's thread here until released.
        gate->cv.wait(lock, [&] { return gate->released; });
      },
      nullptr);
  ASSERT_TRUE(watch) << watch.error();
  write_file(tmp / "a.txt", "x");
  {
    std::unique_lock lock(gate->mu);
    ASSERT_TRUE(gate->cv.wait_for(lock, 10s, [&] { return gate->entered; }));
  }
  // The watcher's thread is stuck in its callback; a safety release keeps a
  // waiting drop from hanging the test for good.
  std::atomic<bool> dropped{false};
  // Releases the callback once the drop is done, or after 5s, so a drop that waits for the
  // callback still ends.
  std::thread safety([&] {
    std::unique_lock lock(gate->mu);
    gate->cv.wait_for(lock, 5s, [&] { return dropped.load(); });
    gate->released = true;
    gate->cv.notify_all();
  });
  // If reset waited for the blocked callback, it would return only after the safety release, and
  // released would already be true below.
  watch->reset();
  bool released_before_drop;
  {
    std::lock_guard lock(gate->mu);
    released_before_drop = gate->released;
    dropped = true;
    gate->cv.notify_all();
  }
  safety.join();
  EXPECT_FALSE(released_before_drop) << "dropping the watch waited for its busy thread";
}

TEST(CodeWatch, UnwatchReturnsWhileTheWatcherAddsAMovedTree) {
  // 20,000 folders cost a minute of disk writes on a busy machine; memory is quick.
  std::optional<test::ScopedEnv> in_memory;
  if (fs::is_directory("/dev/shm")) in_memory.emplace("TMPDIR", "/dev/shm");
  TempDir tmp, outside;
  const size_t folders = 20000;
  // One shell makes and removes the folders far faster than a loop here.
  auto shell = [](const fs::path& dir, const std::string& script) {
    platform::ProcessOptions o;
    o.argv = {"bash", "-c", script};
    o.cwd = dir;
    auto r = platform::run_process(o);
    return r && r->exit_code == 0;
  };
  // Brace expansion makes 200 folders of 100 each, 20,200 in all, outside the watched root so none
  // is watched yet.
  ASSERT_TRUE(shell(outside.path(), "mkdir -p moved/{0..199}/{0..99}"));
  // The baseline waits for earlier tests' watches to end; after 10s it is whatever count remains.
  const size_t before = watches_when([](size_t n) { return n == 0; });
  ASSERT_TRUE(create_code_watcher(tmp.path().string()));
  // The rename brings the whole tree in at once, so the watcher must add a watch per folder.
  fs::rename(outside / "moved", tmp / "moved");
  // Busy: it has begun adding watches for the moved tree.
  size_t busy = watches_when([&](size_t n) { return n > before + 50; });
  ASSERT_GT(busy, before + 50);
  const bool answered = call_command("code_unwatch", Json::object()).has_value();
  const size_t at_return = inotify_watches();
  EXPECT_TRUE(answered);
  // Watching every moved folder would reach more than before + 20,001, so a lower count means
  // unwatch returned before the watcher finished.
  EXPECT_LT(at_return, before + folders + 1) << "code_unwatch waited for the whole tree";
  // The stopped watcher lets go of every watch by itself.
  EXPECT_EQ(watches_when([&](size_t n) { return n <= before; }), before);
  EXPECT_TRUE(shell(tmp.path(), "rm -rf moved"));
}

TEST(CodeWatch, NegationReachesOnlyWhatItCanReInclude) {
  TempDir tmp;
  std::string root = tmp.path().string();
  write_file(tmp / ".gitignore", "node_modules\n.vscode/*\n!.vscode/settings.json\n*.log\n!keep.log\n");
  // 300 packages with a lib folder each: 600 folders under node_modules that must get no watch.
  for (int i = 0; i < 300; ++i) fs::create_directories(tmp / "node_modules" / ("pkg" + std::to_string(i)) / "lib");
  fs::create_directories(tmp / "src/a");
  fs::create_directories(tmp / "src/b");
  fs::create_directories(tmp / ".vscode");
  // Watches of earlier tests end by themselves; wait for them.
  const size_t before = watches_when([](size_t n) { return n == 0; });
  Recorder rec;
  ASSERT_TRUE(create_code_watcher(root));
  // The root, src, src/a, src/b and .vscode; nothing below node_modules.
  EXPECT_EQ(watches_when([&](size_t n) { return n == before + 5; }), before + 5);
  write_file(tmp / ".vscode/settings.json", "{}");
  write_file(tmp / ".vscode/other.json", "{}");
  write_file(tmp / "src/a/keep.log", "");
  write_file(tmp / "src/a/drop.log", "");
  write_file(tmp / "marker", "");
  auto all = merged(rec.until(root, "marker"));
  EXPECT_EQ(all, (std::map<std::string, std::string>{
                     {".vscode/settings.json", "create"}, {"src/a/keep.log", "create"}, {"marker", "create"}}));
  drop_code_watcher();
  // Dropping the watcher lets go of all five watches.
  EXPECT_EQ(watches_when([&](size_t n) { return n <= before; }), before);
}

}  // namespace
}  // namespace corvane::code
