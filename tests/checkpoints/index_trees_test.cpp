// Trees and commits built in-process against git's own on real
// repositories: the same ids and bytes as "git write-tree" and
// "git commit-tree", what is left to git, and checkpoints that "git fsck"
// finds sound.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "checkpoints/checkpoints.h"
#include "checkpoints/state.h"
#include "platform/files.h"
#include "support/git_repo.h"
#include "system/git_trees.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;
using test::GitRepo;
using test::read_file;
using test::TempDir;
using test::trimmed;

// Runs git against the scratch index at index instead of .git/index, by setting GIT_INDEX_FILE
// through a scoped guard around the one call. That lets the tests stage into, list and write trees
// from copies while the user's index stays as it was. When given, code is passed on to run_git.
std::string git_in(const GitRepo& repo, std::vector<std::string> args, const std::string& index, int* code = nullptr) {
  test::ScopedEnv env("GIT_INDEX_FILE", index);
  return test::run_git(repo.path(), args, code);
}

void make_executable(const fs::path& p) {
  // perm_options::add only adds the execute bits and keeps the existing read and write bits, so
  // git stages the file as executable.
  fs::permissions(p, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
}

// A nested repository with one commit, staged as a submodule would be.
void nested_repository(const GitRepo& repo, const std::string& name) {
  // The nested repository gets a commit, so its HEAD has an id and the outer "add -A" stages it as
  // one gitlink entry rather than as its files.
  test::run_git(repo.path(), {"init", "-q", name});
  repo.write(name + "/inside.txt", "inside\n");
  test::run_git(repo / name, {"add", "-A"});
  // The identity is given with -c, so the commit does not depend on any user or global
  // configuration.
  test::run_git(repo / name, {"-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-q", "-m", "n"});
}

TEST(IndexTrees, SameTreesAsGitWriteTree) {
  struct Case {
    const char* what;
    // Builds the repository state whose .git/index is then read back.
    std::function<void(const GitRepo&)> setup;
    // Trees the cache does not vouch for; -1: not checked.
    int new_trees = -1;
  };
  const Case cases[] = {
      {"nested folders, executables, links, spaces and unicode",
       [](const GitRepo& r) {
         r.write("a/b/c/deep.txt", "deep\n");
         r.write("run.sh", "#!/bin/sh\n");
         make_executable(r / "run.sh");
         // Symlinks are staged by their link text, so the dangling link below stages as well as
         // the one whose target exists.
         fs::create_symlink("a/b/c/deep.txt", r / "link");
         fs::create_symlink("missing target", r / "a/dangling");
         r.write("with space/file name.txt", "s\n");
         // The literal is split because a hex escape takes every hex digit that follows it, so an
         // unsplit "\xB6d" would swallow the 'd'.
         r.write(
             "\xC3\xBCn\xC3\xAF/c\xC3\xB6"
             "d\xC3\xA9.txt",
             "u\n");
         r.git({"add", "-A"});
       }},
      {"names that sort differently as files and as folders",
       [](const GitRepo& r) {
         // Git compares a folder's name in a tree as if it ended in '/', which is 0x2F. So the
         // folder "a" sorts after "a-b" and "a.b" ('-' and '.' are smaller) but before "a0" ('0'
         // is 0x30), and "a b" sorts first because a space is 0x20.
         for (const char* name : {"a.b", "a-b", "a/x", "a0", "a/b.c/x", "a/b/x", "a/b-c", "ab/x", "a b/x"})
           r.write(name, name);
         r.git({"add", "-A"});
       }},
      {"deleted files and folders after a commit",
       [](const GitRepo& r) {
         for (const char* name : {"keep/a.txt", "gone/b.txt", "half/c.txt", "half/d.txt", "top.txt"})
           r.write(name, name);
         // The commit leaves a valid cache of trees. The removals and "add -A" then stage the
         // deletions, so the built trees cannot be taken from that cache as it stands.
         r.commit_all();
         fs::remove_all(r / "gone");
         fs::remove(r / "half/c.txt");
         fs::remove(r / "top.txt");
         r.git({"add", "-A"});
       }},
      {"a submodule is a gitlink",
       [](const GitRepo& r) {
         r.write("plain.txt", "p\n");
         nested_repository(r, "sub");
         r.git({"add", "-A"});
       }},
      {"index version 4",
       [](const GitRepo& r) {
         // Version 4 stores each path prefix-compressed against the entry before it, so names
         // sharing long prefixes such as src/one/a.txt and src/one/ab.txt exercise the
         // decompression.
         r.git({"update-index", "--index-version", "4"});
         for (const char* name : {"src/one/a.txt", "src/one/ab.txt", "src/two/a.txt", "src/twofold.txt", "x.txt"})
           r.write(name, name);
         r.commit_all();
         r.write("src/one/ab.txt", "changed\n");
         r.write("src/three/new.txt", "new\n");
         r.git({"add", "-A"});
       }},
      {"a stale cache: only the changed file's folders are built again",
       [](const GitRepo& r) {
         // After the commit every folder is cached. Restaging a/1/x.txt leaves the root, a and a/1
         // to be rebuilt, which is the 3 expected below, while a/2 and b stay vouched for.
         for (const char* name : {"a/1/x.txt", "a/2/y.txt", "b/z.txt", "c.txt"}) r.write(name, name);
         r.commit_all();
         r.write("a/1/x.txt", "changed\n");
         r.git({"add", "a/1/x.txt"});
       },
       3},
      {"a whole valid cache is the tree itself",
       [](const GitRepo& r) {
         // Nothing is staged after the commit, so every tree comes from the cache and none is new.
         r.write("a/b.txt", "b\n");
         r.commit_all();
       },
       0},
      {"an empty index is the empty tree",
       [](const GitRepo& r) {
         r.write("a.txt", "a\n");
         r.commit_all();
         // rm --cached leaves an index with no entries; write-tree then gives the empty tree's id.
         r.git({"rm", "-q", "--cached", "a.txt"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GitRepo repo;
    c.setup(repo);
    auto built = trees_of_index(read_file(repo / ".git/index"));
    // An ASSERT failure returns from the whole test, so the cases after a failing one are not run.
    ASSERT_TRUE(built) << built.error();
    // git writes the trees now: the same ids, the same bytes.
    EXPECT_EQ(built->root, trimmed(repo.git({"write-tree"})));
    // -1 leaves the count unchecked for cases where only the ids matter.
    if (c.new_trees >= 0) {
      EXPECT_EQ(built->new_trees.size(), static_cast<size_t>(c.new_trees));
    }
    for (const auto& tree : built->new_trees) {
      // Each new tree must hash to its own id with the "tree" header, and git must hand back
      // identical bytes. This checks every rebuilt tree byte for byte, not just the root id.
      EXPECT_EQ(object_id("tree", tree.content), tree.id);
      EXPECT_EQ(repo.git({"cat-file", "tree", tree.id}), tree.content);
    }
  }
}

TEST(IndexTrees, LeftToGitWhatIsNotBuiltExactly) {
  struct Case {
    const char* what;
    std::function<void(const GitRepo&)> setup;
    // With nullptr, any refusal passes, because the split-index case may be caught by more than
    // one check.
    const char* reason;  // none: whichever part is met first
  };
  const Case cases[] = {
      {"an unmerged entry",
       [](const GitRepo& r) {
         r.write("a.txt", "base\n");
         r.commit_all();
         r.git({"checkout", "-q", "-b", "other"});
         r.write("a.txt", "other\n");
         r.commit_all();
         r.git({"checkout", "-q", "main"});
         r.write("a.txt", "main\n");
         r.commit_all();
         int code = 0;
         // The branches change a.txt from the same base, so the merge conflicts and leaves
         // unmerged stages in the index. Its exit status goes to code and is not checked.
         test::run_git(r.path(), {"merge", "-q", "other"}, &code);
       },
       "unmerged"},
      {"an intent-to-add entry",
       [](const GitRepo& r) {
         r.write("a.txt", "a\n");
         // -N records the path with no content staged.
         r.git({"add", "-N", "a.txt"});
       },
       "intent-to-add"},
      {"a split index",
       [](const GitRepo& r) {
         r.write("a.txt", "a\n");
         r.git({"add", "a.txt"});
         // A split index keeps most entries in a shared file beside .git/index, so the file read
         // here does not hold the whole index.
         r.git({"update-index", "--split-index"});
       },
       nullptr},
      {"a checksum that does not match",
       [](const GitRepo& r) {
         r.write("a.txt", "a\n");
         r.git({"add", "a.txt"});
         std::string bytes = read_file(r / ".git/index");
         // The last byte lies in the trailing checksum. Flipping its low bit leaves every entry
         // readable, so only the checksum check can refuse it.
         bytes[bytes.size() - 1] ^= 1;
         test::write_file(r / ".git/index", bytes);
       },
       "checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GitRepo repo;
    c.setup(repo);
    auto built = trees_of_index(read_file(repo / ".git/index"));
    ASSERT_FALSE(built);
    if (c.reason) {
      EXPECT_NE(built.error().find(c.reason), std::string::npos) << built.error();
    }
  }
  // Cut anywhere, an index is refused rather than misread.
  GitRepo repo;
  repo.write("d/a.txt", "a\n");
  repo.commit_all();
  std::string bytes = read_file(repo / ".git/index");
  // Prefixes of 0, 7, 14, … bytes, all shorter than the whole file, must each fail rather than
  // parse as a smaller valid index.
  for (size_t size = 0; size < bytes.size(); size += 7) EXPECT_FALSE(trees_of_index(bytes.substr(0, size)));
}

// A later snapshot starts from the user's index with the entries of the
// last staged one: only the user's paths, the later ids only while their
// objects are there, and a cache of trees that vouches only for folders
// whose entries are unchanged.
TEST(IndexTrees, StartingIndexTakesTheLaterEntriesAndKeepsOnlyValidTrees) {
  TempDir tmp;
  GitRepo repo;
  for (const char* name : {"a/x.txt", "a/y.txt", "b/c/z.txt", "b/w.txt", "d/v.txt", "top.txt"}) repo.write(name, name);
  repo.commit_all();
  repo.write("a/x.txt", "changed\n");
  repo.write("b/c/z.txt", "changed too\n");
  // None of these changes is staged: the user's index still holds the committed ids and has no
  // new/n.txt.
  repo.write("new/n.txt", "new\n");
  const std::string user = read_file(repo / ".git/index");
  const std::string later = (tmp / "later.idx").string();
  fs::copy_file(repo / ".git/index", later);
  // later is the user's index with everything staged, so it holds the two changed ids and
  // new/n.txt.
  git_in(repo, {"add", "-A"}, later);
  const std::string later_bytes = read_file(later);
  // The later index less the file that is not in the user's.
  const std::string later_less_new = (tmp / "less.idx").string();
  fs::copy_file(later, later_less_new);
  // This is what the merge should list when the later objects exist: the later ids, but only for
  // paths the user's index has.
  git_in(repo, {"rm", "-q", "--cached", "new/n.txt"}, later_less_new);

  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "objects there" : "objects gone");
    // The callback answers whether an object id is there. With false, no later id can be used, so
    // the result must match the user's own index.
    auto merged = index_with_stat_cache(user, later_bytes, [&](const std::string&) { return present; });
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_TRUE(merged->carried.empty());
    const std::string start = (tmp / "start.idx").string();
    test::write_file(start, merged->bytes);
    // With the objects there, the start index should equal later_less_new; without them, the
    // user's index.
    const std::string& like = present ? later_less_new : (repo / ".git/index").string();
    EXPECT_EQ(git_in(repo, {"ls-files", "-s"}, start), git_in(repo, {"ls-files", "-s"}, like));
    // git trusts the cache's valid folders: a stale one would change the tree.
    EXPECT_EQ(git_in(repo, {"write-tree"}, start), git_in(repo, {"write-tree"}, like));
    auto trees = trees_of_index(merged->bytes);
    ASSERT_TRUE(trees) << trees.error();
    // Rebuilt: the top level, a, b and b/c; d is still vouched for.
    EXPECT_EQ(trees->new_trees.size(), present ? 4u : 0u);
    // Staging from it gives what staging from the user's index gives.
    git_in(repo, {"add", "-A"}, start);
    // In both cases, staging everything from the start index lands on later's tree.
    EXPECT_EQ(git_in(repo, {"write-tree"}, start), git_in(repo, {"write-tree"}, later));
  }

  // Carried over: the later index's new file, not one where the user's
  // index now has a folder.
  repo.write("clash", "a file first\n");
  fs::copy_file(repo / ".git/index", later, fs::copy_options::overwrite_existing);
  // later now stages "clash" as a file, alongside new/n.txt and the changed files.
  git_in(repo, {"add", "-A"}, later);
  fs::remove(repo / "clash");
  repo.write("clash/inside.txt", "then a folder\n");
  // The user's index then has clash/ as a folder, so a file "clash" from later cannot join it.
  repo.git({"add", "clash/inside.txt"});
  std::vector<std::string> asked;
  // The fourth callback is asked about each path to carry over. Only new/n.txt is asked, since
  // "clash" is ruled out before asking.
  auto carried = index_with_stat_cache(
      read_file(repo / ".git/index"), read_file(later), [](const std::string&) { return true; },
      [&](std::string_view name) {
        asked.emplace_back(name);
        return true;
      });
  ASSERT_TRUE(carried) << carried.error();
  EXPECT_EQ(asked, std::vector<std::string>{"new/n.txt"});
  EXPECT_EQ(carried->carried, std::vector<std::string>{"new/n.txt"});
  const std::string start = (tmp / "carried.idx").string();
  test::write_file(start, carried->bytes);
  const std::string expected = (tmp / "expected.idx").string();
  fs::copy_file(repo / ".git/index", expected, fs::copy_options::overwrite_existing);
  // The expected index is the user's plus the carried file and the two changed files staged from
  // the working tree.
  git_in(repo, {"add", "new/n.txt", "a/x.txt", "b/c/z.txt"}, expected);
  EXPECT_EQ(git_in(repo, {"ls-files", "-s"}, start), git_in(repo, {"ls-files", "-s"}, expected));
  EXPECT_EQ(git_in(repo, {"write-tree"}, start), git_in(repo, {"write-tree"}, expected));

  // Sparse checkouts are left to the plain copy.
  const std::string sparse = (tmp / "sparse.idx").string();
  fs::copy_file(repo / ".git/index", sparse);
  // skip-worktree marks a sparse entry, and its presence makes index_with_stat_cache refuse.
  git_in(repo, {"update-index", "--skip-worktree", "top.txt"}, sparse);
  EXPECT_FALSE(index_with_stat_cache(read_file(sparse), later_bytes, [](const std::string&) { return true; }));
}

TEST(CommitText, SameCommitAsGitCommitTree) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all();
  std::string tree = trimmed(repo.git({"rev-parse", "HEAD^{tree}"}));
  std::string head = trimmed(repo.git({"rev-parse", "HEAD"}));
  struct Case {
    std::optional<std::string> parent;
    int64_t seconds;
    int offset;
    std::string zone, message;
  };
  // offset is in minutes and must agree with zone: 330 = 5·60+30 gives +0530, and -210 gives
  // -0330.
  const Case cases[] = {
      {head, 1765700000, 0, "+0000", "Corvane checkpoint: Manual"},
      {std::nullopt, 1765700000, 330, "+0530", "Corvane checkpoint: caf\xC3\xA9 \xE2\x9C\x93"},
      {head, 100000000, -480, "-0800", "Corvane checkpoint: two\nlines"},
      {head, 2000000000, -210, "-0330", "Corvane checkpoint: ends with a newline\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    std::string text = commit_text(
        {tree, c.parent, "Corvane", "checkpoints@corvane.localhost", c.seconds, c.offset, c.message});
    // Git reads "<seconds> <zone>" from the date variables, which fixes both dates to the case's
    // values.
    std::string date = std::to_string(c.seconds) + " " + c.zone;
    // All six variables are set, so commit-tree's author and committer lines carry exactly the
    // identity and date given to commit_text.
    test::ScopedEnv an("GIT_AUTHOR_NAME", "Corvane"), ae("GIT_AUTHOR_EMAIL", "checkpoints@corvane.localhost"),
        ad("GIT_AUTHOR_DATE", date), cn("GIT_COMMITTER_NAME", "Corvane"),
        ce("GIT_COMMITTER_EMAIL", "checkpoints@corvane.localhost"), cd("GIT_COMMITTER_DATE", date);
    std::vector<std::string> args = {"commit-tree", tree, "-m", c.message};
    // Without a parent this is a root commit, with no parent line.
    if (c.parent) args.insert(args.end(), {"-p", *c.parent});
    std::string id = trimmed(repo.git(args));
    // Both the id and the raw bytes must match, so header order and message endings agree with
    // git's, including the two-line message and the one ending in a newline.
    EXPECT_EQ(object_id("commit", text), id);
    EXPECT_EQ(repo.git({"cat-file", "commit", id}), text);
  }
}

// The checkpoint of a working tree is the tree git stages for it, written
// soundly, under any index version and object format.
TEST(IndexTrees, CheckpointsAreWhatGitStagesAndFsckIsClean) {
  TempDir runtime;
  // The expected index below is also written inside this temporary runtime folder.
  test::ScopedEnv private_temp("XDG_RUNTIME_DIR", runtime.path().string());
  struct Case {
    const char* what;
    std::vector<std::string> init;
    std::function<void(const GitRepo&)> setup;
  };
  const Case cases[] = {
      {"SHA-1, everything at once",
       {},
       [](const GitRepo& r) {
         for (const char* name : {"a.b", "a-b", "a/x", "src/one/a.txt", "src/two/b.txt", "gone.txt"})
           r.write(name, name);
         r.commit_all();
         r.write("src/one/a.txt", "changed\n");
         r.write("new folder/n\xC3\xA9w.txt", "new\n");
         fs::remove(r / "gone.txt");
         r.write("run.sh", "#!/bin/sh\n");
         make_executable(r / "run.sh");
         fs::create_symlink("a.b", r / "link");
         nested_repository(r, "sub");
         // A nested repository with no commit has no HEAD to stage as a gitlink, and the expected
         // index excludes it.
         test::run_git(r.path(), {"init", "-q", "empty nested"});
       }},
      {"index version 4",
       {},
       [](const GitRepo& r) {
         r.git({"update-index", "--index-version", "4"});
         r.write("src/one/a.txt", "a\n");
         r.commit_all();
         r.write("src/one/b.txt", "b\n");
       }},
      {"a split index",
       {},
       [](const GitRepo& r) {
         r.write("a/b.txt", "b\n");
         r.commit_all();
         r.git({"update-index", "--split-index"});
         r.write("a/c.txt", "c\n");
       }},
      {"a repository shared with a group",
       {"--shared=group"},
       [](const GitRepo& r) {
         r.write("a/b.txt", "b\n");
         r.commit_all();
         r.write("a/c.txt", "c\n");
       }},
      {"SHA-256",
       {"--object-format=sha256"},
       [](const GitRepo& r) {
         r.write("a/b.txt", "b\n");
         r.commit_all();
         r.write("a/c.txt", "c\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Init is run here by hand so that each case can add its own options, such as the object
    // format or shared mode.
    GitRepo repo(false);
    std::vector<std::string> init = {"init", "-q", "-b", "main"};
    init.insert(init.end(), c.init.begin(), c.init.end());
    repo.git(init);
    repo.git({"config", "user.name", "Test User"});
    repo.git({"config", "user.email", "test@example.invalid"});
    c.setup(repo);
    CheckpointState state;
    auto cp = snapshot_checkpoint(state, repo.str(), "state", true);
    // cp must hold no error and a made checkpoint; the message tells the two failures apart.
    ASSERT_TRUE(cp && *cp) << (cp ? "nothing made" : cp.error());
    // What git stages from the user's index, without the empty nested repository.
    std::string index = (runtime.path() / "expected.idx").string();
    fs::copy_file(repo / ".git/index", index, fs::copy_options::overwrite_existing);
    git_in(repo, {"add", "-A", "--", ".", ":(exclude)empty nested"}, index);
    EXPECT_EQ(repo.git({"rev-parse", (*cp)->sha + "^{tree}"}), git_in(repo, {"write-tree"}, index));
    // The checkpoint commit's single parent is the current HEAD.
    EXPECT_EQ(repo.git({"rev-parse", (*cp)->sha + "^"}), repo.git({"rev-parse", "HEAD"}));
    int code = -1;
    // --strict also checks object formatting, and --no-dangling keeps unreferenced objects out of
    // the report.
    std::string fsck = test::run_git(repo.path(), {"fsck", "--strict", "--no-dangling"}, &code);
    EXPECT_EQ(code, 0) << fsck;
    EXPECT_EQ(repo.git({"cat-file", "-p", (*cp)->sha}).find("gpgsig"), std::string::npos);
    // Objects are read-only, whole, in folders as open as git makes them;
    // the ref can be rewritten by the group when the repository is shared.
    const bool shared = !c.init.empty() && c.init[0] == "--shared=group";
    // (*cp)->id is the ref's path under .git; its lock file would sit beside it with ".lock"
    // appended.
    auto ref = fs::status(repo / ".git" / (*cp)->id).permissions();
    EXPECT_NE(ref & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(ref & fs::perms::group_write, shared ? fs::perms::group_write : fs::perms::none);
    EXPECT_FALSE(fs::exists(repo / ".git" / ((*cp)->id + ".lock")));
    for (const auto& e : fs::recursive_directory_iterator(repo / ".git/objects")) {
      std::string name = e.path().filename().string();
      EXPECT_FALSE(name.starts_with("tmp_obj_")) << e.path();
      auto perms = e.status().permissions();
      // A two-character parent folder picks out loose objects; pack and info files are not checked
      // here.
      if (e.is_regular_file() && e.path().parent_path().filename().string().size() == 2) {
        EXPECT_EQ(perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write), fs::perms::none)
            << e.path();
      }
      if (shared && e.is_directory()) {
        EXPECT_NE(perms & fs::perms::group_write, fs::perms::none) << e.path();
      }
    }
  }
}

// Refs are written as git writes them: through "<ref>.lock", which nobody
// else may hold meanwhile, into folders as open as the ones above them.
TEST(IndexTrees, RefFilesGoThroughTheirLock) {
  TempDir dir;
  const fs::path refs = dir / "refs";
  fs::create_directory(refs);
  // fs::permissions sets the mode exactly, with no umask applied, so 0775 is what the created
  // folders should copy.
  fs::permissions(refs, fs::perms(0775));
  // Both corvane and corvane/checkpoints are missing, so replace_through_lock must create two
  // levels of folders.
  const fs::path ref = refs / "corvane/checkpoints/1";
  ASSERT_TRUE(platform::replace_through_lock(ref, "a\n"));
  EXPECT_EQ(read_file(ref), "a\n");
  EXPECT_EQ(fs::status(refs / "corvane").permissions(), fs::perms(0775));
  EXPECT_EQ(fs::status(ref.parent_path()).permissions(), fs::perms(0775));
  // With group write on the folders above, the ref itself is group-writable: 0664.
  EXPECT_EQ(fs::status(ref).permissions(), fs::perms(0664));
  // An existing lock file stands for another writer holding the ref.
  test::write_file(fs::path(ref.string() + ".lock"), "held");
  auto held = platform::replace_through_lock(ref, "b\n");
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), EEXIST);
  // The refused write leaves both the ref and the other writer's lock untouched.
  EXPECT_EQ(read_file(ref), "a\n");
  EXPECT_EQ(read_file(fs::path(ref.string() + ".lock")), "held");
  fs::remove(fs::path(ref.string() + ".lock"));
  ASSERT_TRUE(platform::replace_through_lock(ref, "b\n"));
  EXPECT_EQ(read_file(ref), "b\n");
  // A successful write renames its lock over the ref, so no lock is left behind.
  EXPECT_FALSE(fs::exists(fs::path(ref.string() + ".lock")));
}

// A checkpoint is an internal record: a signing key is never asked for,
// and the commit is plain UTF-8 whatever encoding commits are set to carry.
TEST(IndexTrees, CheckpointCommitsAreUnsignedUtf8) {
  TempDir runtime;
  test::ScopedEnv private_temp("XDG_RUNTIME_DIR", runtime.path().string());
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all();
  repo.git({"config", "commit.gpgSign", "true"});
  // Any attempt to sign would run "false" and fail, so a checkpoint that is made shows no signing
  // was tried.
  repo.git({"config", "gpg.program", "false"});
  repo.git({"config", "i18n.commitEncoding", "ISO-8859-1"});
  repo.write("a.txt", "b\n");
  CheckpointState state;
  auto cp = snapshot_checkpoint(state, repo.str(), "caf\xC3\xA9", false);
  ASSERT_TRUE(cp && *cp) << (cp ? "nothing made" : cp.error());
  std::string commit = repo.git({"cat-file", "commit", (*cp)->sha});
  EXPECT_EQ(commit.find("gpgsig"), std::string::npos);
  EXPECT_EQ(commit.find("encoding"), std::string::npos);
  // The message follows the blank line after the headers, prefixed and ending in one newline.
  EXPECT_NE(commit.find("\n\nCorvane checkpoint: caf\xC3\xA9\n"), std::string::npos) << commit;
  // The checkpoint holds the working-tree content "b\n" even though it was never staged.
  EXPECT_EQ(repo.git({"show", (*cp)->sha + ":a.txt"}), "b\n");
}

}  // namespace
}  // namespace corvane
