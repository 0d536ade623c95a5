// Checkpoints on real repositories: snapshots, listing, restore with its
// safety checkpoint, deletion and comparison; the user's index, HEAD and
// branches stay as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>

#include "app/commands.h"
#include "checkpoints/checkpoints.h"
#include "checkpoints/state.h"
#include "core/dispatcher.h"
#include "support/git_repo.h"
#include "system/repo.h"
#include "system/text.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;
using test::GitRepo;
using test::read_file;
using test::TempDir;
using test::trimmed;

// Runs install_commands during static initialisation, before any test body, so whatever it sets up
// is in place when the tests below reach the commands through call_command.
const bool installed = install_commands().has_value();
// What the commands keep between calls, shared by every test of this program.
CheckpointState checkpoints;

// Keeps the private temporary folder in the test's own folder so that left
// over index files can be seen.
struct PrivateTemp {
  // Declared before env on purpose: members are built in declaration order, so dir exists when env
  // reads its path, and env is destroyed first, putting the variable back before the folder is
  // removed.
  TempDir dir;
  // For the test's lifetime XDG_RUNTIME_DIR points at dir, so any temporary index the checkpoint
  // code places under that variable lands where leftovers() can count it.
  test::ScopedEnv env{"XDG_RUNTIME_DIR", dir.path().string()};
  // Counts every file ending in .idx anywhere under the folder; bool to size_t adds 1 per match,
  // so a.idx plus sub/b.idx gives 2. The error_code overload keeps an unreadable folder from
  // throwing.
  size_t leftovers() const {
    size_t n = 0;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(dir.path(), ec)) n += e.path().extension() == ".idx";
    return n;
  }
};

// Creates a checkpoint through the shared state and requires that one was made. The result has two
// layers: an error means the snapshot failed, and an empty inner value means nothing new to
// record. Both are reported as failures, and a default Checkpoint is returned so the test can go
// on.
Checkpoint create(const GitRepo& repo, const std::string& label, bool force = false) {
  auto r = snapshot_checkpoint(checkpoints, repo.str(), label, force);
  EXPECT_TRUE(r) << r.error();
  EXPECT_TRUE(r && *r) << "no checkpoint made";
  return r && *r ? **r : Checkpoint{};
}

// True only when the snapshot succeeded and made nothing. The label "again" is never stored then,
// and with force left false this checks that the tree matches the comparison base.
bool nothing_changed(const GitRepo& repo, bool force = false) {
  auto r = snapshot_checkpoint(checkpoints, repo.str(), "again", force);
  EXPECT_TRUE(r) << r.error();
  return r && !*r;
}

TEST(CheckpointSnapshot, RootCommitWithoutHeadThenNothingUntilForced) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write("a.txt", "a\n");
  // The padded label shows that surrounding spaces are trimmed before it is stored.
  auto first = create(repo, "  first  ");
  EXPECT_EQ(first.label, "first");
  // The id is the current checkpoint namespace followed by the checkpoint's at value, so the ref
  // name carries its time.
  EXPECT_EQ(first.id, "refs/corvane/checkpoints/" + std::to_string(first.at));
  // rev-list --parents prints the commit and then its parents; the sha alone means the first
  // checkpoint has no parent, because the repository has no HEAD commit yet.
  EXPECT_EQ(repo.git({"rev-list", "--parents", "-n1", first.sha}), first.sha + "\n");
  // Only the first eight characters of the author name field are compared, which is enough to show
  // the checkpoint is authored by the tool rather than by the configured test user.
  EXPECT_EQ(repo.git({"log", "-1", "--format=%an <%ae>|%cn|%s", first.sha}).substr(0, 8), "Corvane ");
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s", first.sha}), "Corvane checkpoint: first\n");
  // Same tree as the checkpoint just made and no force, so nothing is recorded.
  EXPECT_TRUE(nothing_changed(repo));
  // Forcing records the unchanged tree anyway, and an empty label becomes "Manual".
  auto forced = snapshot_checkpoint(checkpoints, repo.str(), "", true);
  ASSERT_TRUE(forced && *forced);
  EXPECT_EQ((*forced)->label, "Manual");
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s", (*forced)->sha}), "Corvane checkpoint: Manual\n");
  // Zero means the temporary index used for the snapshots was removed.
  EXPECT_EQ(tmp.leftovers(), 0u);
}

TEST(CheckpointSnapshot, HeadIsTheBaseWithoutCheckpointsAndLabelsAreCleaned) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all();
  // With HEAD committed and no checkpoint yet, HEAD's tree is the comparison base; the working
  // tree equals it, so nothing is made.
  EXPECT_TRUE(nothing_changed(repo));
  // A label of only spaces and a tab is treated as empty and becomes "Manual".
  auto forced = create(repo, " \t ", true);
  EXPECT_EQ(forced.label, "Manual");
  // Forced on a clean tree: its tree is HEAD's tree and its single parent is HEAD.
  EXPECT_EQ(repo.git({"rev-parse", forced.sha + "^{tree}"}), repo.git({"rev-parse", "HEAD^{tree}"}));
  EXPECT_EQ(repo.git({"rev-parse", forced.sha + "^"}), repo.git({"rev-parse", "HEAD"}));
  repo.write("a.txt", "b\n");
  // Every repeated copy of the subject prefix is stripped from the label, not just the first,
  // leaving "twice".
  EXPECT_EQ(create(repo, "Corvane checkpoint: Corvane checkpoint: twice").label, "twice");
}

TEST(CheckpointSnapshot, LegacyCheckpointIsTheComparisonBase) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all();
  repo.write("a.txt", "changed\n");
  // A legacy checkpoint of the current state: nothing new to record.
  auto legacy = create(repo, "legacy", true);
  // Copies the checkpoint under the legacy namespace and deletes the current ref, so only the
  // legacy ref holds the current tree; the next unforced snapshot must find it there.
  repo.git({"update-ref", "refs/pelsor/checkpoints/5", legacy.sha});
  repo.git({"update-ref", "-d", legacy.id});
  EXPECT_TRUE(nothing_changed(repo));
}

TEST(CheckpointSnapshot, WholeWorkingTreeWithoutTouchingIndexHeadOrBranches) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write(".gitignore", "*.log\nbuild/\n");
  repo.write("tracked.txt", "one\n");
  repo.write("gone.txt", "bye\n");
  repo.commit_all();
  repo.write("tracked.txt", "two\n");
  repo.write("staged.txt", "staged\n");
  repo.git({"add", "staged.txt"});
  // A committed file deleted from disk only, so the checkpoint must leave it out although the
  // index still lists it.
  fs::remove(repo / "gone.txt");
  repo.write("untracked dir/néw.txt", "new\n");
  repo.write("debug.log", "ignored\n");
  repo.write("build/out.o", "ignored\n");
  // The index bytes, HEAD, branch refs and status are taken before the snapshot, so the checks
  // after it can show that none of them moved.
  std::string index = read_file(repo / ".git/index");
  std::string head = repo.git({"rev-parse", "HEAD"});
  std::string refs = repo.git({"for-each-ref", "refs/heads"});
  std::string status = repo.git({"status", "--porcelain"});

  auto cp = create(repo, "state");
  // Staged and untracked files are in, the deleted file and both ignored paths are out; git
  // ls-tree quotes the non-ASCII name in octal escapes.
  EXPECT_EQ(repo.git({"ls-tree", "-r", "--name-only", cp.sha}),
            ".gitignore\nstaged.txt\ntracked.txt\n\"untracked dir/n\\303\\251w.txt\"\n");
  EXPECT_EQ(repo.git({"show", cp.sha + ":tracked.txt"}), "two\n");
  EXPECT_EQ(read_file(repo / ".git/index"), index);
  EXPECT_EQ(repo.git({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(repo.git({"for-each-ref", "refs/heads"}), refs);
  EXPECT_EQ(repo.git({"status", "--porcelain"}), status);
  EXPECT_EQ(tmp.leftovers(), 0u);
}

TEST(CheckpointSnapshot, FailureInTheAddStepLeavesNoIndexFile) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all();
  // A required clean filter whose command is `false` makes git fail on any .txt file it stages, so
  // the add step of the snapshot fails.
  repo.write(".gitattributes", "*.txt filter=boom\n");
  repo.git({"config", "filter.boom.clean", "false"});
  repo.git({"config", "filter.boom.required", "true"});
  // Changes a.txt so the snapshot has something to stage through the failing filter.
  repo.write("a.txt", "b\n");
  auto r = snapshot_checkpoint(checkpoints, repo.str(), "x", false);
  ASSERT_FALSE(r);
  // The error passes on git's message, which names the filter.
  EXPECT_NE(r.error().find("boom"), std::string::npos) << r.error();
  // Even on failure, no temporary index is left behind, and no checkpoint ref is written.
  EXPECT_EQ(tmp.leftovers(), 0u);
  EXPECT_EQ(repo.git({"for-each-ref", "refs/corvane"}), "");
}

// A space's repository is asked about once and then watched through its
// files: whatever moves HEAD or replaces the repository must still give the
// checkpoint the right parent, in the right repository.
TEST(CheckpointSnapshot, HeadAndRepositoryChangesBetweenCheckpointsAreSeen) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write("app/a.txt", "a\n");
  repo.commit_all();
  // The snapshots are taken from a subfolder, so the checkpoint code must find the repository
  // above it.
  const fs::path space = repo / "app";
  struct Step {
    const char* what;
    std::function<void()> change;
    // Where the expected parent and the checkpoint ref are read back; only the last step differs,
    // once a repository begins inside the space.
    fs::path repository;
  };
  int n = 0;
  // Each commit writes a new counter value, so every commit has a tree of its own.
  auto commit = [&] {
    repo.write("app/a.txt", std::to_string(++n) + "\n");
    repo.commit_all();
  };
  // Steps run in order on one repository, each starting from the state the previous one left.
  const Step steps[] = {
      {"first", [] {}, repo.path()},
      {"unchanged", [] {}, repo.path()},
      {"a commit", commit, repo.path()},
      {"branches packed", [&] { repo.git({"pack-refs", "--all"}); }, repo.path()},
      {"a commit over the packed branch",
       [&] {
         // After pack-refs the branch lives only in packed-refs, and the commit then writes it
         // again over that packed entry.
         repo.git({"pack-refs", "--all"});
         commit();
       },
       repo.path()},
      {"detached HEAD", [&] { repo.git({"checkout", "-q", "--detach", "HEAD~1"}); }, repo.path()},
      {"an unborn branch", [&] { repo.git({"checkout", "-q", "--orphan", "fresh"}); }, repo.path()},
      {"back on a branch", [&] { repo.git({"checkout", "-q", "-f", "main"}); }, repo.path()},
      {"the repository replaced",
       [&] {
         // Deleting .git and running init again gives a new repository at the same path; user name
         // and email are set again because the commit needs them.
         fs::remove_all(repo / ".git");
         repo.git({"init", "-q", "-b", "main"});
         repo.git({"config", "user.name", "Test User"});
         repo.git({"config", "user.email", "test@example.invalid"});
         commit();
       },
       repo.path()},
      {"a repository begun in the space's folder", [&] { test::run_git(space, {"init", "-q"}); }, space},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // Forced so that every step makes a checkpoint, even when the tree did not change.
    auto made = snapshot_checkpoint(checkpoints, space.string(), step.what, true);
    ASSERT_TRUE(made && *made) << (made ? "nothing made" : made.error());
    const auto& cp = **made;
    int code = 0;
    // For an unborn HEAD, rev-parse --verify -q prints nothing, so head is empty; code is passed
    // so the helper gets somewhere to put the failing status.
    std::string head = trimmed(test::run_git(step.repository, {"rev-parse", "--verify", "-q", "HEAD"}, &code));
    // For example, with checkpoint c and HEAD h this expects "c h\n", and "c\n" when HEAD has no
    // commit.
    std::string expected = cp.sha + (head.empty() ? "" : " " + head) + "\n";
    EXPECT_EQ(test::run_git(step.repository, {"rev-list", "--parents", "-n1", cp.sha}), expected);
    // The checkpoint's ref resolves in the expected repository, which shows it was written there
    // and not in one seen earlier.
    EXPECT_EQ(trimmed(test::run_git(step.repository, {"rev-parse", cp.id})), cp.sha);
  }
  // A worktree keeps its HEAD apart and its branches with the repository's.
  TempDir other;
  const fs::path tree = other / "wt";
  // The worktree gets its own HEAD on a new branch side, while branch refs stay in the main
  // repository.
  repo.git({"worktree", "add", "-q", "-b", "side", tree.string()});
  // Two rounds, so the second snapshot must see side moved after a first snapshot from the
  // worktree.
  for (int i = 0; i < 2; ++i) {
    test::write_file(tree / "w.txt", std::to_string(i));
    test::run_git(tree, {"add", "-A"});
    test::run_git(tree, {"commit", "-q", "-m", "side"});
    auto made = snapshot_checkpoint(checkpoints, tree.string(), "side", true);
    ASSERT_TRUE(made && *made) << (made ? "nothing made" : made.error());
    // The parent is read back from the main repository, where the side branch lives.
    EXPECT_EQ(repo.git({"rev-parse", (*made)->sha + "^"}), repo.git({"rev-parse", "side"}));
  }
}

// An automatic checkpoint is made only when the tree differs from the
// newest checkpoint's, whoever made, removed, packed or moved the refs.
TEST(CheckpointSnapshot, NewestCheckpointIsFoundWhateverChangedTheRefs) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all();
  repo.write("a.txt", "older\n");
  const auto older = create(repo, "older");
  repo.write("a.txt", "newer\n");
  const auto newer = create(repo, "newer");
  const std::string refs = "refs/corvane/checkpoints/";
  struct Step {
    const char* what;
    std::function<void()> change;
    bool made;
  };
  // made is the expected outcome of an unforced snapshot after each change. After step two the
  // newly made checkpoint, which holds the newer tree, is the newest by name until the fifth step
  // moves it.
  const Step steps[] = {
      {"nothing changed", [] {}, false},
      {"a checkpoint of the older tree made elsewhere, newer by name",
       [&] { repo.git({"update-ref", refs + "99999999999999", older.sha}); }, true},
      {"that one deleted again", [&] { repo.git({"update-ref", "-d", refs + "99999999999999"}); }, false},
      {"the refs packed", [&] { repo.git({"pack-refs", "--all"}); }, false},
      {"the newest moved to the older tree",
       [&] {
         // A descending sort by refname with a count of 1 picks the ref with the greatest name,
         // which is then pointed at the older tree.
         auto last = repo.git({"for-each-ref", "--sort=-refname", "--count=1", "--format=%(refname)", refs});
         repo.git({"update-ref", trimmed(last), older.sha});
       },
       true},
      {"all but the older one deleted",
       [&] {
         // Deletes every checkpoint ref except the older one, which then becomes the newest.
         const std::string names = repo.git({"for-each-ref", "--format=%(refname)", refs});
         for (auto name : split_lines(names))
           if (name != older.id) repo.git({"update-ref", "-d", std::string(name)});
       },
       true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    auto r = snapshot_checkpoint(checkpoints, repo.str(), "auto", false);
    ASSERT_TRUE(r) << r.error();
    // The inner value is present only when a checkpoint was made.
    EXPECT_EQ(r->has_value(), step.made);
    if (*r) {
      // Any checkpoint made must hold the working tree, which has stayed at the newer tree all
      // along.
      EXPECT_EQ(repo.git({"rev-parse", (**r).sha + "^{tree}"}), repo.git({"rev-parse", newer.sha + "^{tree}"}));
    }
  }
}

// Each input line is a ref name, a sha and a subject, separated by tabs.
TEST(CheckpointList, ParsesSortsAndSkips) {
  auto list = parse_checkpoint_list(
      "refs/corvane/checkpoints/200\tsha2\tCorvane checkpoint: two\n"
      "refs/corvane/checkpoints/abc\tshaX\tCorvane checkpoint: not a number\n"
      "refs/pelsor/checkpoints/300\tsha3\tPelsor checkpoint: legacy\r\n"
      "refs/pelsor/checkpoints/200\tsha4\tPelsor checkpoint: same time\n"
      "refs/corvane/checkpoints/100\tsha1\tCorvane checkpoint: tab\tcut\n"
      "refs/corvane/checkpoints/50\tsha0\n");
  // Six lines give five entries; the ref whose last part is not a number is skipped.
  ASSERT_EQ(list.size(), 5u);
  std::vector<std::string> order;
  for (auto& c : list) order.push_back(c.sha + ":" + c.label);
  // Sorted by at, newest first: 300, 200, 200, 100, 50. The subject prefix is stripped in both
  // namespaces, the trailing \r is dropped, text after a further tab is cut, and a missing subject
  // gives an empty label.
  EXPECT_EQ(order, (std::vector<std::string>{"sha3:legacy", "sha2:two", "sha4:same time", "sha1:tab", "sha0:"}));
  // at comes from the number at the end of the ref name.
  EXPECT_EQ(list[0].at, 300u);
}

TEST(CheckpointList, BothNamespacesFromARealRepository) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all();
  auto mine = create(repo, "mine", true);
  // commit-tree makes a parentless commit whose subject uses the legacy prefix.
  std::string legacy_sha = trimmed(repo.git({"commit-tree", "HEAD^{tree}", "-m", "Pelsor checkpoint: old"}));
  repo.git({"update-ref", "refs/pelsor/checkpoints/1000", legacy_sha});
  // A ref in the current namespace whose name is not a number; it must be left out, which is why
  // only two entries are expected.
  repo.git({"update-ref", "refs/corvane/checkpoints/latest", legacy_sha});
  // The path ends in "/." to show that a path which is not normalised is accepted.
  auto list = list_checkpoints((repo / ".").string());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  // mine comes first because its at is the current time, far above 1000.
  EXPECT_EQ((*list)[0].id, mine.id);
  EXPECT_EQ((*list)[1].label, "old");
  EXPECT_EQ((*list)[1].at, 1000u);
  auto answer = call_command("checkpoint_list", Json{{"path", repo.str()}});
  ASSERT_TRUE(answer && answer->ok);
  // The JSON keeps the key order id, sha, label, at.
  EXPECT_EQ(OJson::parse(answer->json)[1].dump(),
            R"({"id":"refs/pelsor/checkpoints/1000","sha":")" + legacy_sha + R"(","label":"old","at":1000})");
}

TEST(CheckpointRestore, SafetyCheckpointRecoversEverythingTheRestoreOverwrote) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write(".gitignore", "*.log\n");
  repo.write("a.txt", "a1\n");
  repo.write("b.txt", "b1\n");
  repo.commit_all();
  auto before = create(repo, "before agent", true);
  repo.write("a.txt", "a2 agent\n");
  repo.write("b.txt", "b2 agent\n");
  repo.write("added by agent.txt", "new\n");
  repo.write("scratch.log", "ignored\n");
  std::string index = read_file(repo / ".git/index");

  // Restoring needs a safety checkpoint because a.txt and b.txt would be overwritten. The new
  // untracked file stays on disk and is reported, the ignored log is left alone, and the user's
  // index is untouched.
  auto restored = restore_checkpoint(checkpoints, (repo / ".").string(), before.sha);
  ASSERT_TRUE(restored) << restored.error();
  ASSERT_TRUE(restored->safety);
  EXPECT_EQ(restored->safety->label, "Before restore");
  EXPECT_EQ(restored->kept_new_files, std::vector<std::string>{"added by agent.txt"});
  EXPECT_EQ(read_file(repo / "a.txt"), "a1\n");
  EXPECT_EQ(read_file(repo / "b.txt"), "b1\n");
  EXPECT_EQ(read_file(repo / "scratch.log"), "ignored\n");
  EXPECT_EQ(read_file(repo / ".git/index"), index);

  // Going back to the safety checkpoint brings every overwritten file back.
  auto back = restore_checkpoint(checkpoints, repo.str(), restored->safety->sha);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(read_file(repo / "a.txt"), "a2 agent\n");
  EXPECT_EQ(read_file(repo / "b.txt"), "b2 agent\n");
  EXPECT_EQ(read_file(repo / "added by agent.txt"), "new\n");
  EXPECT_EQ(read_file(repo / ".git/index"), index);
  EXPECT_EQ(tmp.leftovers(), 0u);
}

// A restore writes only what differs: files already holding the
// checkpoint's bytes and mode keep their time (watchers see nothing).
TEST(CheckpointRestore, WritesOnlyFilesWhoseContentOrModeDiffer) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write("same.txt", "s\n");
  repo.write("edited.txt", "e1\n");
  repo.write("mode.sh", "echo\n");
  repo.write("gone.txt", "g\n");
  repo.commit_all();
  repo.write("edited.txt", "e2\n");
  repo.write("new same.txt", "n\n");
  repo.write("chéck.txt", "c\n");
  // The target holds e2, both new files and mode.sh without its exec bit.
  auto target = create(repo, "target", true);
  // The working tree moves on from the checkpoint in some files only.
  repo.write("edited.txt", "e3, longer\n");
  // Changes only the mode, so that file must be rewritten although its bytes still match.
  fs::permissions(repo / "mode.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::remove(repo / "gone.txt");
  const std::vector<std::string> all = {"same.txt", "edited.txt", "mode.sh", "new same.txt", "chéck.txt"};
  // Every file is dated a day back; any file the restore writes gets a newer time, so comparing
  // with old shows which ones were written.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const auto& f : all) fs::last_write_time(repo / f, old);

  auto restored = restore_checkpoint(checkpoints, repo.str(), target.sha);
  ASSERT_TRUE(restored) << restored.error();
  std::map<std::string, bool> rewritten;
  for (const auto& f : all) rewritten[f] = fs::last_write_time(repo / f) != old;
  EXPECT_EQ(rewritten, (std::map<std::string, bool>{{"same.txt", false},
                                                    {"edited.txt", true},
                                                    {"mode.sh", true},
                                                    {"new same.txt", false},
                                                    {"chéck.txt", false}}));
  EXPECT_EQ(read_file(repo / "edited.txt"), "e2\n");
  // A file deleted from disk is written back.
  EXPECT_EQ(read_file(repo / "gone.txt"), "g\n");
  EXPECT_EQ(fs::status(repo / "mode.sh").permissions() & fs::perms::owner_exec, fs::perms::none);

  // Restoring it again changes nothing at all.
  for (const auto& f : all) fs::last_write_time(repo / f, old);
  // gone.txt exists again after the first restore, so it is dated back too and must stay
  // unwritten.
  fs::last_write_time(repo / "gone.txt", old);
  auto again = restore_checkpoint(checkpoints, repo.str(), target.sha);
  ASSERT_TRUE(again) << again.error();
  for (const auto& f : std::vector<std::string>{"same.txt", "edited.txt", "mode.sh", "gone.txt", "new same.txt"})
    EXPECT_EQ(fs::last_write_time(repo / f), old) << f;
  EXPECT_EQ(tmp.leftovers(), 0u);
}

// git holds no folders; the safety checkpoint names the empty ones, so that
// undoing a restore brings them back.
TEST(CheckpointRestore, UndoBringsBackEmptyFolders) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write("keep/x.txt", "x\n");
  repo.write("a.txt", "a1\n");
  repo.commit_all();
  auto target = create(repo, "target", true);
  repo.write("a.txt", "a2\n");
  // Removing its only file leaves keep/ as an empty folder, which git cannot hold.
  fs::remove(repo / "keep/x.txt");  // leaves keep/ empty
  fs::create_directories(repo / "blank");
  fs::create_directories(repo / "outer/inner");
  // Also checks an empty folder whose name holds a newline.
  fs::create_directories(repo / "line\nbreak");

  auto restored = restore_checkpoint(checkpoints, repo.str(), target.sha);
  ASSERT_TRUE(restored) << restored.error();
  ASSERT_TRUE(restored->safety);
  EXPECT_EQ(read_file(repo / "keep/x.txt"), "x\n");
  EXPECT_EQ(restored->safety->label, "Before restore");
  // The safety checkpoint is the newest, so it is listed first.
  auto listed = list_checkpoints(repo.str());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->front().label, "Before restore");

  // Meanwhile one of them goes; undoing makes it again.
  fs::remove(repo / "blank");
  auto back = restore_checkpoint(checkpoints, repo.str(), restored->safety->sha);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(read_file(repo / "a.txt"), "a2\n");
  // keep/x.txt was absent when the safety checkpoint was made, so undoing removes it again.
  EXPECT_FALSE(fs::exists(repo / "keep/x.txt"));
  for (const char* folder : {"keep", "blank", "outer/inner", "line\nbreak"}) {
    EXPECT_TRUE(fs::is_directory(repo / folder)) << folder;
    EXPECT_TRUE(fs::is_empty(repo / folder)) << folder;
  }
  EXPECT_EQ(tmp.leftovers(), 0u);
}

TEST(CheckpointRestore, IgnoredEditedFileHeldByTheTargetIsKeptInTheSafetyCheckpoint) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all();
  repo.write("settings.local", "v1\n");
  // Unforced, yet a checkpoint is made because the untracked settings.local gives a tree that
  // differs from HEAD.
  auto target = create(repo, "with settings");
  // Later the file is ignored, then edited: only the working tree holds v2.
  repo.write(".gitignore", "settings.local\n");
  repo.write("settings.local", "v2 precious\n");

  auto restored = restore_checkpoint(checkpoints, repo.str(), target.sha);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(read_file(repo / "settings.local"), "v1\n");
  ASSERT_TRUE(restored->safety);
  // The restore overwrites a file that is now ignored, so the safety checkpoint must hold its
  // ignored v2 bytes first.
  EXPECT_EQ(repo.git({"show", restored->safety->sha + ":settings.local"}), "v2 precious\n");
  auto back = restore_checkpoint(checkpoints, repo.str(), restored->safety->sha);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(read_file(repo / "settings.local"), "v2 precious\n");
  EXPECT_EQ(tmp.leftovers(), 0u);
}

// Everything in a folder, its own .git aside: a file's bytes, a link's
// target; a nested repository's .git is listed like any folder.
std::map<std::string, std::string> disk_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  // An explicit iterator is used so that disable_recursion_pending can skip the top-level .git.
  // Only that exact name matches, so a nested repository's .git, such as "sub/.git", is still
  // listed.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).generic_string();
    if (rel == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    // A link is recorded by its target and not descended into, since the iterator does not follow
    // directory links by default. Folders add no entry; only files and links do.
    if (it->is_symlink()) out[rel] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) out[rel] = "file " + read_file(it->path());
  }
  return out;
}

// What a checkpoint holds at a path, in disk_of's terms; "" when nothing.
std::string held(const GitRepo& repo, const std::string& sha, const std::string& rel) {
  // With --full-tree the path counts from the root; the output is empty when the checkpoint has
  // nothing there.
  std::string entry = repo.git({"ls-tree", "--full-tree", sha, "--", rel});
  if (entry.empty()) return "";
  int code = 0;
  // cat-file blob fails when the path is a folder in the checkpoint, which counts as nothing held.
  std::string bytes = test::run_git(repo.path(), {"cat-file", "blob", sha + ":" + rel}, &code);
  if (code != 0) return "";
  // 120000 is git's mode for a symbolic link, whose blob holds the target text, so "link <target>"
  // matches what disk_of records.
  return (entry.starts_with("120000") ? "link " : "file ") + bytes;
}

// A restore removes or overwrites nothing that its safety checkpoint does
// not hold first, whatever stands where the checkpoint's files go: every
// byte on disk before it is on disk after it or in the safety checkpoint,
// and restoring that checkpoint brings it all back. What cannot be kept in
// a checkpoint (a repository of its own) makes it refuse, touching nothing.
TEST(CheckpointRestore, NothingOnDiskIsLostWhateverStandsWhereTheCheckpointWrites) {
  PrivateTemp tmp;
  // Makes a folder holding inner.txt and turns it into a repository. With a commit, the file is
  // then edited so the inner repository holds uncommitted work.
  auto nested = [](const GitRepo& repo, const std::string& rel, bool with_commit) {
    repo.write(rel + "/inner.txt", "nested committed\n");
    test::run_git(repo / rel, {"init", "-q"});
    if (!with_commit) return;
    test::run_git(repo / rel, {"add", "-A"});
    test::run_git(repo / rel, {"-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-q", "-m", "n"});
    repo.write(rel + "/inner.txt", "nested uncommitted work\n");
  };
  // restored maps a path to what must be there after the restore: "file <bytes>", "link", or ""
  // when absent. kept and removed must equal the restore's new-file lists, and refused is a word
  // the error must contain.
  struct Case {
    const char* what;
    std::function<void(const GitRepo&, const fs::path& outside)> at_checkpoint, later;
    std::map<std::string, std::string> restored;  // on disk after the restore
    std::vector<std::string> kept, removed;
    const char* refused = nullptr;  // a word of the error
  };
  const Case cases[] = {
      {"a file replaced by a folder holding an ignored file",
       [](auto& repo, auto&) { repo.write("x", "the file\n"); },
       [](auto& repo, auto&) {
         // The folder standing where the checkpoint has a file is removed to write x; both of its
         // files, the ignored one too, are listed as removed and must be held by the safety
         // checkpoint.
         fs::remove(repo / "x");
         repo.write("x/inner.txt", "inner\n");
         repo.write("x/inner.log", "ignored inner\n");
       },
       {{"x", "file the file\n"}},
       {},
       {"x/inner.log", "x/inner.txt"}},
      {"a tracked file replaced by a folder the index does not know",
       [](auto& repo, auto&) {
         repo.write("t", "tracked file\n");
         repo.commit_all();
       },
       [](auto& repo, auto&) {
         fs::remove(repo / "t");
         repo.write("t/deep/inner.log", "ignored\n");
         repo.write("t/inner.txt", "inner\n");
       },
       {{"t", "file tracked file\n"}},
       {},
       {"t/deep/inner.log", "t/inner.txt"}},
      {"a folder replaced by an ignored file",
       [](auto& repo, auto&) { repo.write("cache/a.txt", "in the folder\n"); },
       [](auto& repo, auto&) {
         // The target's .gitignore holds only "*.log", so the cache file that is ignored now is
         // listed as removed.
         fs::remove_all(repo / "cache");
         repo.write(".gitignore", "*.log\ncache\n");
         repo.write("cache", "ignored file now\n");
       },
       {{"cache/a.txt", "file in the folder\n"}, {".gitignore", "file *.log\n"}},
       {},
       {"cache"}},
      {"an ignored file edited where the checkpoint has it",
       [](auto& repo, auto&) { repo.write("settings.local", "v1\n"); },
       [](auto& repo, auto&) {
         repo.write(".gitignore", "*.log\nsettings.local\n");
         repo.write("settings.local", "v2 precious\n");
       },
       {{"settings.local", "file v1\n"}},
       {}},
      {"a file in a folder ignored since, with other ignored files",
       [](auto& repo, auto&) { repo.write("build/keep.txt", "kept then\n"); },
       [](auto& repo, auto&) {
         // build/out.o stays on disk and is reported as kept, because under the target's ignore
         // rules it is a new file rather than an ignored one.
         repo.write(".gitignore", "*.log\nbuild/\n");
         repo.write("build/keep.txt", "edited while ignored\n");
         repo.write("build/out.o", "object\n");
       },
       // No longer ignored once the older ignore rules are back.
       {{"build/keep.txt", "file kept then\n"}, {"build/out.o", "file object\n"}},
       {"build/out.o"}},
      {"an ignored link where the checkpoint has a file, pointing outside",
       [](auto& repo, auto&) { repo.write("conf", "in the repository\n"); },
       [](auto& repo, auto& outside) {
         // The link is replaced by the checkpoint's file; the file outside the repository it
         // pointed to must stay as it was.
         fs::remove(repo / "conf");
         test::write_file(outside / "conf", "outside the repository\n");
         fs::create_symlink(outside / "conf", repo / "conf");
         repo.write(".gitignore", "*.log\nconf\n");
       },
       {{"conf", "file in the repository\n"}},
       {}},
      {"a link to an outside folder where the checkpoint has a folder",
       [](auto& repo, auto&) { repo.write("lib/a.txt", "lib then\n"); },
       [](auto& repo, auto& outside) {
         // The link to an outside folder is removed and listed, and nothing is written through it
         // into the outside folder.
         fs::remove_all(repo / "lib");
         test::write_file(outside / "lib/a.txt", "outside lib\n");
         test::write_file(outside / "lib/b.log", "outside log\n");
         fs::create_symlink(outside / "lib", repo / "lib");
       },
       {{"lib/a.txt", "file lib then\n"}},
       {},
       {"lib"}},
      {"a new file beside the restored ones is kept and counted",
       [](auto& repo, auto&) { repo.write("x", "the file\n"); },
       [](auto& repo, auto&) {
         // fresh/new.txt is kept and listed, while the ignored fresh/new.log is left without being
         // listed.
         repo.write("x", "edited\n");
         repo.write("fresh/new.txt", "new\n");
         repo.write("fresh/new.log", "new and ignored\n");
       },
       {{"x", "file the file\n"}, {"fresh/new.txt", "file new\n"}},
       {"fresh/new.txt"}},
      {"a tracked file the checkpoint did not have",
       [](auto&, auto&) {},
       [](auto& repo, auto&) {
         // A file committed after the checkpoint is removed from disk by the restore, but it
         // appears in neither list and the index stays the same.
         repo.write("later.txt", "committed later\n");
         repo.commit_all();
       },
       {{"later.txt", ""}},
       {}},
      {"a tracked folder made a repository of its own, the checkpoint older than it",
       [](auto&, auto&) {},
       [](auto& repo, auto&) {
         // From here on each case must refuse, because a repository of its own would stand where
         // the checkpoint writes; the error must name that path.
         repo.write("lib/l.txt", "tracked\n");
         repo.commit_all();
         test::run_git(repo / "lib", {"init", "-q"});
         repo.write("lib/l.txt", "edited in the inner repository\n");
       },
       {},
       {},
       {},
       "lib"},
      {"a repository of its own where the checkpoint has a file",
       [](auto& repo, auto&) { repo.write("sub", "the file\n"); },
       [&](auto& repo, auto&) {
         fs::remove(repo / "sub");
         nested(repo, "sub", true);
       },
       {},
       {},
       {},
       "sub"},
      {"a repository of its own where the checkpoint has its files",
       [](auto& repo, auto&) { repo.write("vendor/inner.txt", "plain folder then\n"); },
       [&](auto& repo, auto&) {
         fs::remove_all(repo / "vendor");
         nested(repo, "vendor", true);
       },
       {},
       {},
       {},
       "vendor"},
      {"a repository without commits where the checkpoint has a file",
       [](auto& repo, auto&) { repo.write("fresh", "the file\n"); },
       [&](auto& repo, auto&) {
         fs::remove(repo / "fresh");
         nested(repo, "fresh", false);
       },
       {},
       {},
       {},
       "fresh"},
      {"an ignored repository where the checkpoint has a file inside it",
       [](auto& repo, auto&) { repo.write("deps/lib/inner.txt", "plain then\n"); },
       [&](auto& repo, auto&) {
         fs::remove_all(repo / "deps");
         repo.write(".gitignore", "*.log\ndeps/\n");
         nested(repo, "deps/lib", true);
       },
       {},
       {},
       {},
       "deps/lib"},
  };
  // Each case gets a fresh repository and outside folder; the temporary-index count is only
  // checked once, after all of them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GitRepo repo;
    TempDir outside;
    repo.write(".gitignore", "*.log\n");
    repo.write("a.txt", "a\n");
    repo.commit_all();
    c.at_checkpoint(repo, outside.path());
    auto target = create(repo, "target", true);
    c.later(repo, outside.path());
    // Disk, outside folder and index are all recorded before the restore.
    const auto before = disk_of(repo.path());
    const auto outside_before = disk_of(outside.path());
    const std::string index = read_file(repo / ".git/index");

    auto restored = restore_checkpoint(checkpoints, repo.str(), target.sha);
    // The outside folder never changes, whether the restore succeeds or refuses.
    EXPECT_EQ(disk_of(outside.path()), outside_before);
    EXPECT_EQ(read_file(repo / ".git/index"), index);
    if (c.refused) {
      EXPECT_FALSE(restored) << "restored";
      if (!restored) {
        EXPECT_NE(restored.error().find(c.refused), std::string::npos) << restored.error();
      }
      // A refusal must leave every file and link exactly as it was.
      EXPECT_EQ(disk_of(repo.path()), before);
      continue;
    }
    ASSERT_TRUE(restored) << restored.error();
    for (const auto& [rel, what] : c.restored) {
      // Links are compared only as "link"; their targets are checked through disk_of below.
      std::string now = fs::is_symlink(repo / rel) ? "link"
                        : fs::exists(repo / rel)   ? "file " + read_file(repo / rel)
                                                   : "";
      EXPECT_EQ(now, what) << rel;
    }
    EXPECT_EQ(restored->kept_new_files, c.kept);
    EXPECT_EQ(restored->removed_new_files, c.removed);
    const auto after = disk_of(repo.path());
    // Each entry from before must either still be on disk unchanged or be held by the safety
    // checkpoint. Any change without a safety checkpoint fails.
    for (const auto& [rel, what] : before) {
      if (auto found = after.find(rel); found != after.end() && found->second == what) continue;
      ASSERT_TRUE(restored->safety) << rel << " changed without a safety checkpoint";
      EXPECT_EQ(held(repo, restored->safety->sha, rel), what)
          << rel << " is neither on disk nor in the safety checkpoint";
    }
    // When nothing needed keeping there is no safety checkpoint, so there is nothing to undo.
    if (!restored->safety) continue;
    auto back = restore_checkpoint(checkpoints, repo.str(), restored->safety->sha);
    ASSERT_TRUE(back) << back.error();
    const auto again = disk_of(repo.path());
    // Undoing must bring back every earlier entry; files added by the restore may remain.
    for (const auto& [rel, what] : before) {
      auto found = again.find(rel);
      EXPECT_TRUE(found != again.end() && found->second == what) << rel << " not back after undoing the restore";
    }
  }
  EXPECT_EQ(tmp.leftovers(), 0u);
}

TEST(CheckpointSnapshot, EmptyNestedRepositoryIsSkippedWithItsContents) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write("a.txt", "a1\n");
  repo.commit_all();
  repo.write("deep/er/keep.txt", "k\n");
  // Repositories without commits, one nested deep and one at the top, plus a file inside the deep
  // one.
  test::run_git(repo.path(), {"init", "-q", "deep/er/fresh"});
  test::run_git(repo.path(), {"init", "-q", "fresh2"});
  repo.write("deep/er/fresh/inner.txt", "not ours\n");
  repo.write("a.txt", "a2\n");

  auto cp = create(repo, "beside a fresh repository");
  // Both empty repositories are left out with everything in them, while keep.txt beside them is
  // in.
  EXPECT_EQ(repo.git({"ls-tree", "-r", "--name-only", cp.sha}), "a.txt\ndeep/er/keep.txt\n");
  repo.write("a.txt", "a3\n");
  auto restored = restore_checkpoint(checkpoints, repo.str(), cp.sha);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(read_file(repo / "a.txt"), "a2\n");
  // The restore neither removes nor counts the file inside the empty repository.
  EXPECT_EQ(read_file(repo / "deep/er/fresh/inner.txt"), "not ours\n");
  EXPECT_TRUE(restored->kept_new_files.empty()) << restored->kept_new_files.front();
  ASSERT_TRUE(restored->safety);
  // a.txt is overwritten, so the safety checkpoint holds a3.
  EXPECT_EQ(repo.git({"show", restored->safety->sha + ":a.txt"}), "a3\n");
  EXPECT_EQ(tmp.leftovers(), 0u);
}

// The temporary index starts from the user's: staged and unstaged changes,
// deletions and untracked files give the same tree as before.
TEST(CheckpointSnapshot, TreeFromTheUsersIndexEqualsTheWorkingTree) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.write("c.txt", "c\n");
  repo.commit_all();
  repo.write("a.txt", "a staged\n");
  repo.git({"add", "a.txt"});
  repo.write("a.txt", "a staged then edited\n");
  // Removed from the index but still on disk, so the checkpoint still holds it.
  repo.git({"rm", "-q", "--cached", "b.txt"});
  // Deleted from disk while still in the index, so the checkpoint leaves it out.
  fs::remove(repo / "c.txt");
  repo.write("intent.txt", "i\n");
  // An intent-to-add entry is staged with its content in the checkpoint.
  repo.git({"add", "-N", "intent.txt"});
  repo.write("new.txt", "n\n");
  auto cp = create(repo, "state");
  EXPECT_EQ(repo.git({"ls-tree", "-r", "--name-only", cp.sha}), "a.txt\nb.txt\nintent.txt\nnew.txt\n");
  // The working tree content wins over the staged version.
  EXPECT_EQ(repo.git({"show", cp.sha + ":a.txt"}), "a staged then edited\n");
}

// A snapshot starts from the user's index with the stat data the space's
// last one staged: whatever changed in between, the checkpoint holds what
// git stages from the user's index, and every object it names is there.
TEST(CheckpointSnapshot, SuccessiveCheckpointsHoldWhatGitStagesFromTheUsersIndex) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write(".gitignore", "*.log\n");
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.write("dir/c.txt", "c\n");
  repo.write("kept.log", "tracked although ignored\n");
  repo.git({"add", "-f", "kept.log"});
  repo.commit_all();
  // Edits made some seconds before the snapshot, each step's in its own
  // second: git trusts the stat data of files older than the index by a
  // second or more, and looks at the content of the others anyway.
  const auto base = fs::file_time_type::clock::now() - std::chrono::seconds(100);
  // Increased once per step, so each step's writes fall in a second of their own.
  int step_at = 0;
  auto write = [&](const std::string& rel, const std::string& text) {
    repo.write(rel, text);
    fs::last_write_time(repo / rel, base + std::chrono::seconds(step_at));
  };
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"first",
       [&] {
         write("a.txt", "a edited\n");
         write("n.txt", "new\n");
         write("kept.log", "edited\n");
         for (const char* name : {"m.txt", "m2.txt", "soon gone.txt", "lib/l.txt", "tmp/t.txt"}) write(name, name);
       }},
      {"unchanged", [] {}},
      {"an edited file edited again, same size", [&] { write("a.txt", "a EDITED\n"); }},
      {"an edited file back as committed", [&] { write("a.txt", "a\n"); }},
      {"a new file now ignored", [&] { write(".gitignore", "*.log\nn.txt\n"); }},
      {"a tracked ignored file no longer tracked", [&] { repo.git({"rm", "-q", "--cached", "kept.log"}); }},
      {"a file staged by the user, then edited",
       [&] {
         write("b.txt", "b staged\n");
         repo.git({"add", "b.txt"});
         write("b.txt", "b edited after\n");
       }},
      {"a file deleted", [&] { fs::remove(repo / "dir/c.txt"); }},
      {"a new file deleted", [&] { fs::remove(repo / "soon gone.txt"); }},
      {"a new file replaced by a folder",
       [&] {
         fs::remove(repo / "m.txt");
         write("m.txt/inner.txt", "inner\n");
       }},
      {"a folder of new files made a repository",
       [&] {
         test::run_git(repo / "lib", {"init", "-q"});
         test::run_git(repo / "lib", {"add", "-A"});
         test::run_git(repo / "lib",
                       {"-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-q", "-m", "l"});
       }},
      {"a folder of new files made an empty repository", [&] { test::run_git(repo / "tmp", {"init", "-q"}); }},
      {"a new file replaced by an empty repository",
       [&] {
         fs::remove(repo / "m2.txt");
         test::run_git(repo.path(), {"init", "-q", "m2.txt"});
       }},
      {"the object of an unchanged edited file lost",
       [&] {
         // Deletes the loose object of b.txt's current content, which the earlier checkpoint
         // already stored; the next snapshot must write it again, and fsck checks that.
         std::string id = trimmed(repo.git({"hash-object", "b.txt"}));
         fs::remove(repo / ".git/objects" / id.substr(0, 2) / id.substr(2));
       }},
  };
  TempDir other;
  const std::string expected_index = (other / "expected.idx").string();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ++step_at;
    step.change();
    auto cp = create(repo, step.what, true);
    int code = -1;
    // With --strict and --no-dangling, exit 0 shows that every object reachable from the refs,
    // checkpoints included, is present.
    std::string fsck = test::run_git(repo.path(), {"fsck", "--strict", "--no-dangling"}, &code);
    EXPECT_EQ(code, 0) << fsck;
    // The user's index is copied with its time, so git judges file stat data against the same
    // index time the snapshot saw.
    fs::copy_file(repo / ".git/index", expected_index, fs::copy_options::overwrite_existing);
    fs::last_write_time(expected_index, fs::last_write_time(repo / ".git/index"));
    // The git calls for the rest of this round stage into the copy, not the user's index.
    test::ScopedEnv index("GIT_INDEX_FILE", expected_index);
    // git cannot stage a repository without commits: it is left out.
    std::vector<std::string> add = {"add", "-A", "--", "."};
    // Once tmp or m2.txt holds a repository without commits, it is excluded, matching what the
    // snapshot leaves out.
    for (const char* empty : {"tmp", "m2.txt"})
      if (fs::exists(repo / empty / ".git")) add.push_back(std::string(":(exclude)") + empty);
    repo.git(add);
    // The checkpoint's tree must equal what git add -A stages from the copied index.
    EXPECT_EQ(repo.git({"rev-parse", cp.sha + "^{tree}"}), repo.git({"write-tree"}));
  }
  EXPECT_EQ(tmp.leftovers(), 0u);
}

TEST(CheckpointRestore, NoSafetyCheckpointWhenNothingChangedAndBadNamesRefused) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write("a.txt", "one\n");
  repo.commit_all();
  auto first = create(repo, "first", true);
  repo.write("a.txt", "two\n");
  // Unforced; made because a.txt now differs from first.
  auto second = create(repo, "second");
  // Restores by a seven-character abbreviation. The working tree still matches "second", the
  // newest checkpoint, so no safety checkpoint is made and the answer's safety is null.
  auto r = call_command("checkpoint_restore", Json{{"path", repo.str()}, {"sha", first.sha.substr(0, 7)}});
  ASSERT_TRUE(r && r->ok) << (r ? r->json : "");
  EXPECT_EQ(r->json, R"({"safety":null,"keptNewFiles":[],"removedNewFiles":[]})");
  EXPECT_EQ(read_file(repo / "a.txt"), "one\n");
  (void)second;
  // Rejected: six characters (too short), a "!", letters past f, and 65 characters (too long).
  for (std::string bad : {std::string("abc123"), std::string("abcdefg!"), std::string("ghijklm"), std::string(65, 'a')})
    EXPECT_EQ(restore_checkpoint(checkpoints, repo.str(), bad), std::unexpected<std::string>("invalid checkpoint"))
        << bad;
}

TEST(CheckpointIds, ShaAndIdChecks) {
  // Uppercase hex is accepted; seven characters is enough.
  EXPECT_TRUE(validate_checkpoint_sha("ABCDEF0"));
  EXPECT_TRUE(validate_checkpoint_sha(std::string(64, 'f')));
  EXPECT_FALSE(validate_checkpoint_sha("abcdef"));
  EXPECT_FALSE(validate_checkpoint_sha("abcdefg"));
  EXPECT_FALSE(validate_checkpoint_sha(std::string(65, 'f')));
  // The last part must be digits only, and a leading zero is allowed.
  for (const char* good : {"refs/corvane/checkpoints/1", "refs/pelsor/checkpoints/0123"})
    EXPECT_TRUE(is_checkpoint_id(good)) << good;
  // Rejected: an empty or missing number, a branch, letters or a slash in the number, a trailing
  // space, another namespace, and an extra prefix.
  for (const char* bad : {"refs/corvane/checkpoints/", "refs/corvane/checkpoints", "refs/heads/main",
                          "refs/corvane/checkpoints/12a", "refs/corvane/checkpoints/12/3",
                          "refs/corvane/checkpoints/1 ", "refs/other/checkpoints/1", "xrefs/corvane/checkpoints/1"})
    EXPECT_FALSE(is_checkpoint_id(bad)) << bad;
}

TEST(CheckpointDelete, RemovesCurrentAndLegacyRefsOnly) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all();
  auto cp = create(repo, "x", true);
  // A legacy ref at the same commit, deleted separately through the command.
  repo.git({"update-ref", "refs/pelsor/checkpoints/7", cp.sha});
  EXPECT_TRUE(delete_checkpoint(repo.str(), cp.id));
  auto legacy = call_command("checkpoint_delete", Json{{"path", repo.str()}, {"id", "refs/pelsor/checkpoints/7"}});
  ASSERT_TRUE(legacy && legacy->ok);
  EXPECT_EQ(legacy->json, "null");
  EXPECT_EQ(repo.git({"for-each-ref", "refs/corvane", "refs/pelsor"}), "");
  // Only checkpoint refs may be deleted; a branch is refused and still resolves afterwards.
  EXPECT_EQ(delete_checkpoint(repo.str(), "refs/heads/main"), std::unexpected<std::string>("invalid checkpoint"));
  EXPECT_NE(repo.git({"rev-parse", "refs/heads/main"}), "");
}

TEST(CheckpointStat, CountsFilesAndLines) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write("a.txt", "1\n2\n3\n");
  // The two-byte file with a NUL counts as binary, so it can add to files but never to lines.
  repo.write("b.bin", std::string("\0\1", 2));
  repo.commit_all();
  auto cp = create(repo, "x", true);
  EXPECT_EQ(to_json(*stat_checkpoint(checkpoints, repo.str(), cp.sha)).dump(), R"({"files":0,"added":0,"removed":0})");
  repo.write("a.txt", "1\nTWO\n3\n4\n");
  repo.write("b.bin", std::string("\0\2", 2));
  auto s = stat_checkpoint(checkpoints, repo.str(), cp.sha);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->files, 2u);
  EXPECT_EQ(s->added, 2u);
  EXPECT_EQ(s->removed, 1u);
  // A file past the preview limit counts as a file, its lines unread.
  std::string lines;
  while (lines.size() <= kPreviewLimit) lines += "line " + std::to_string(lines.size()) + "\n";
  repo.write("big.txt", lines);
  s = stat_checkpoint(checkpoints, repo.str(), cp.sha);
  ASSERT_TRUE(s) << s.error();
  // big.txt adds one to files while its lines are left uncounted.
  EXPECT_EQ(to_json(*s).dump(), R"({"files":3,"added":2,"removed":1})");
  // Lines are added, removed and path separated by tabs. "-" adds nothing, the line without tabs
  // still counts as a file, and added stays at UINT32_MAX after the 5 is added, so the sum
  // saturates.
  auto big = parse_checkpoint_stat("4294967295\t1\ta\n5\t-\tb\nnot a line\n");
  EXPECT_EQ(big.files, 3u);
  EXPECT_EQ(big.added, UINT32_MAX);
  EXPECT_EQ(big.removed, 1u);
}

// The comparison sees the working tree as a checkpoint made now would hold
// it: new files count, ignored ones do not, and the user's index is left
// as it was. Comparisons asked for together agree.
TEST(CheckpointStat, ComparesWithWhatACheckpointMadeNowWouldHold) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write(".gitignore", "*.log\n");
  repo.write("a.txt", "1\n2\n3\n");
  repo.commit_all();
  repo.write("new/one.txt", "n1\nn2\n");
  repo.write("new/two.txt", std::string(1000, 'x') + "\n");
  repo.write("staged.txt", "s\n");
  repo.git({"add", "staged.txt"});
  repo.write("debug.log", "ignored\n");
  const std::string index = read_file(repo / ".git/index");
  // Unforced but made, since the new and staged files differ from HEAD.
  auto cp = create(repo, "with new files");
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* stat;
  };
  const Step steps[] = {
      {"just made", [] {}, R"({"files":0,"added":0,"removed":0})"},
      {"an ignored file changed", [&] { repo.write("debug.log", "more\nlines\n"); },
       R"({"files":0,"added":0,"removed":0})"},
      {"another new file", [&] { repo.write("new/three.txt", "a\nb\nc\n"); }, R"({"files":1,"added":3,"removed":0})"},
      {"a new file in the checkpoint deleted", [&] { fs::remove(repo / "new/one.txt"); },
       R"({"files":2,"added":3,"removed":2})"},
      {"a tracked file edited", [&] { repo.write("a.txt", "1\nTWO\n3\n"); }, R"({"files":3,"added":4,"removed":3})"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // Asked from the new subfolder, yet the edit to a.txt outside it counts, so the comparison
    // covers the whole repository.
    auto answer = call_command("checkpoint_stat", Json{{"path", (repo / "new").string()}, {"sha", cp.sha}});
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->json : "");
    // Counts accumulate against the fixed checkpoint: three.txt adds 3 lines, deleting one.txt
    // removes 2, and the a.txt edit adds 1 and removes 1.
    EXPECT_EQ(answer->json, step.stat);
    EXPECT_EQ(read_file(repo / ".git/index"), index);
  }
  // The panel asks for twenty at once.
  std::vector<std::future<Result<CheckpointStat>>> asked;
  // Twenty comparisons run at once on the shared state and must agree with the last step, leaving
  // the index alone and no temporary index behind.
  for (int i = 0; i < 20; ++i)
    asked.push_back(std::async(std::launch::async, [&] { return stat_checkpoint(checkpoints, repo.str(), cp.sha); }));
  for (auto& one : asked) {
    auto s = one.get();
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(to_json(*s).dump(), R"({"files":3,"added":4,"removed":3})");
  }
  EXPECT_EQ(read_file(repo / ".git/index"), index);
  EXPECT_EQ(tmp.leftovers(), 0u);
}

TEST(CheckpointCommands, ShapesAndArgumentChecks) {
  PrivateTemp tmp;
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all();
  auto made = call_command("checkpoint_create", Json{{"path", repo.str()}, {"label", "x"}, {"force", true}});
  ASSERT_TRUE(made && made->ok) << (made ? made->json : "");
  auto j = OJson::parse(made->json);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // The created checkpoint's JSON keys come in the order id, sha, label, at.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "sha", "label", "at"}));
  auto none = call_command("checkpoint_create", Json{{"path", repo.str()}, {"label", "x"}, {"force", false}});
  // Unforced with an unchanged tree, so nothing is made and the answer is null.
  EXPECT_EQ(none->json, "null");
  // force has no default; leaving it out fails, and the error names the key.
  auto missing = call_command("checkpoint_create", Json{{"path", repo.str()}, {"label", "x"}});
  EXPECT_FALSE(missing->ok);
  EXPECT_NE(missing->json.find("missing required key force"), std::string::npos) << missing->json;
}

}  // namespace
}  // namespace corvane
