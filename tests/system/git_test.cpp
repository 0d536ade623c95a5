// The git runner, repository information, changes, diffs and worktrees on
// real repositories.
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>

#include "app/commands.h"
#include "code/files.h"
#include "core/dispatcher.h"
#include "support/git_repo.h"
#include "system/git.h"
#include "system/repo.h"
#include "system/text.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;
using test::GitRepo;
using test::ScopedEnv;
using test::TempDir;

// Runs a registered command the way the app would, installing the commands once per process
// through the static. A failed answer is wrapped as {"error": ...}, so callers test
// contains("error").
Json call(const char* name, Json args) {
  static bool installed = install_commands().has_value();
  (void)installed;
  auto a = call_command(name, std::move(args));
  EXPECT_TRUE(a.has_value());
  Json answer = Json::parse(a->json);
  return a->ok ? answer : Json{{"error", answer}};
}

TEST(GitRunner, OutputKeepsOrTrimsTheFinalLineBreakAndArgumentsStayWhole) {
  GitRepo repo;
  // --sq-quote prints its argument shell-quoted after a space and ending in a newline. Getting one
  // quoted word back proves the spaces and quotes reached git as a single argument.
  auto kept = git_run(repo.str(), {"rev-parse", "--sq-quote", "a b \"c\" 'd'"});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, " 'a b \"c\" '\\''d'\\'''\n");
  // The name comes from the extra environment handed to git_run_env. This output is expected
  // without its final newline, while the one above keeps it.
  auto trimmed = git_run_env(repo.str(), {"var", "GIT_AUTHOR_IDENT"}, {{"GIT_AUTHOR_NAME", "Env Name"}});
  ASSERT_TRUE(trimmed) << trimmed.error();
  EXPECT_TRUE(trimmed->starts_with("Env Name <test@example.invalid>")) << *trimmed;
  EXPECT_FALSE(trimmed->ends_with("\n"));
}

TEST(GitRunner, FailuresCarryGitsStandardErrorTrimmed) {
  GitRepo repo;
  // --quiet makes a failed --verify print nothing, so the error text is the empty string.
  auto quiet = git_run(repo.str(), {"rev-parse", "--verify", "--quiet", "refs/heads/none"});
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error(), "");
  TempDir tmp;
  auto missing = git_run((tmp / "nowhere").string(), {"status"});
  ASSERT_FALSE(missing);
  // A missing folder is reported by name, between curly quotes, instead of with git's own text.
  EXPECT_EQ(missing.error(), "The folder \u201C" + (tmp / "nowhere").string() + "\u201D doesn't exist.");
}

TEST(GitRunner, WithoutGitOnPathOnlyGitInfoAnswers) {
  GitRepo repo;
  TempDir empty;
  // With PATH on an empty folder no git can be found; ScopedEnv also makes the program search look
  // again.
  ScopedEnv path("PATH", empty.path().string());
  auto r = git_run(repo.str(), {"status"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kGitMissing);
  // git_info answers as for a folder outside any repository instead of failing, while each command
  // below fails with a message holding kGitMissing.
  EXPECT_EQ(call("git_info", {{"path", repo.str()}}).dump(),
            R"({"branch":null,"changed":0,"isRepo":false,"root":null})");
  for (auto [name, args] : std::vector<std::pair<const char*, Json>>{
           {"git_changes", {{"path", repo.str()}}},
           {"git_diff", {{"path", repo.str()}, {"file", "a"}, {"untracked", false}}},
           {"checkpoint_list", {{"path", repo.str()}}},
       }) {
    auto answer = call(name, args);
    ASSERT_TRUE(answer.contains("error")) << name;
    EXPECT_NE(answer["error"].get<std::string>().find(kGitMissing), std::string::npos) << name;
  }
}

TEST(GitRunner, BoundedOutputEndsGitAtTheLimit) {
  GitRepo repo;
  repo.write("a.txt", "0123456789");
  repo.commit_all();
  // A cut answer (nullopt) shows as "(cut)" and a failure as its error text.
  auto bounded = [&](std::vector<std::string> args, size_t limit) {
    auto r = git_run_bounded(repo.str(), args, limit);
    return r ? r->value_or("(cut)") : "error: " + r.error();
  };
  // Ten bytes fit a limit of 10 exactly; at 9 the same output is cut.
  EXPECT_EQ(bounded({"cat-file", "-p", "HEAD:a.txt"}, 10), "0123456789");
  EXPECT_EQ(bounded({"cat-file", "-p", "HEAD:a.txt"}, 9), "(cut)");
  // Output without end: the answer comes only because git is ended.
  EXPECT_EQ(bounded({"-c", "alias.forever=!yes", "forever"}, 1 << 20), "(cut)");
  // A failing command still answers with its error, here longer than the limit of 9.
  EXPECT_EQ(bounded({"cat-file", "-p", "HEAD:none"}, 9), "error: path 'none' does not exist in 'HEAD'");
}

// Settings a user may have that would change what we parse.
TEST(GitRunner, UserConfigurationCannotChangeParsedOutput) {
  GitRepo repo;
  repo.write("dir/a.txt", "one\n");
  repo.write("b.bin", std::string("x\0y", 3));
  repo.commit_all();
  // Each setting would change the parsed text: no a/ b/ prefixes or other prefixes, paths relative
  // to the folder, escape codes, octal-quoted names, renames off, or untracked files hidden.
  test::write_file(fs::path(std::getenv("GIT_CONFIG_GLOBAL")),
                   "[diff]\n noprefix = true\n mnemonicPrefix = true\n relative = true\n renames = false\n"
                   "[color]\n ui = always\n diff = always\n status = always\n"
                   "[core]\n quotepath = true\n"
                   "[status]\n showUntrackedFiles = no\n");
  repo.write("dir/a.txt", "two\n");
  repo.write("dir/new/one.txt", "n\n");
  repo.write("dir/new/two.txt", "n\n");
  repo.write("\xC3\xA9t\xC3\xA9.txt", "e\n");
  // Run from dir with relative = true set, the header must still name the file from the repository
  // root.
  auto diff = read_git_diff((repo / "dir").string(), "dir/a.txt", false);
  ASSERT_TRUE(diff) << diff.error();
  EXPECT_NE(diff->find("--- a/dir/a.txt\n+++ b/dir/a.txt\n"), std::string::npos) << *diff;
  EXPECT_EQ(diff->find('\x1b'), std::string::npos);
  auto info = read_git_info((repo / "dir").string());
  auto changes = read_git_changes((repo / "dir").string());
  ASSERT_TRUE(changes) << changes.error();
  ASSERT_TRUE(info) << info.error();
  // The count in git_info matches the list, and the list holds untracked files despite
  // showUntrackedFiles = no.
  EXPECT_EQ(info->changed, changes->size());
  std::vector<std::string> paths;
  for (auto& c : *changes) paths.push_back(c.path + "|" + c.status);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"dir/a.txt|M", "dir/new/one.txt|??", "dir/new/two.txt|??",
                                             "\xC3\xA9t\xC3\xA9.txt|??"}));
  // Even plain git_run lists the accented name unquoted, although core.quotepath is true.
  EXPECT_EQ(git_run(repo.str(), {"ls-files", "--others", "--exclude-standard", "--", "*.txt"}).value_or(""),
            "dir/new/one.txt\n"
            "dir/new/two.txt\n"
            "\xC3\xA9t\xC3\xA9.txt\n");
}

TEST(GitInfo, BranchHeaders) {
  struct Case {
    const char* status;
    std::optional<std::string> branch;
    uint64_t changed;
  } cases[] = {
      {"## main...origin/main [ahead 2]\n", "main", 0},
      {"## main\n M a\n?? b\n", "main", 2},
      {"## No commits yet on main\n", "main", 0},
      {"## Initial commit on trunk\r\n", "trunk", 0},
      {"## HEAD (no branch)\n", "HEAD", 0},
      {"## feature/x...origin/feature/x\n", "feature/x", 0},
      {"## \n", std::nullopt, 0},
      {"## main\n## \n", "main", 0},
      {"## one\n## two\n", "two", 0},
      {"\n\nM\n", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    uint64_t changed = 0;
    // From the cases: the upstream after "..." and the bracket are dropped, and "No commits yet
    // on" and "Initial commit on" give the name that follows. A CR before the newline is ignored
    // and the last non-empty header wins. Every other non-blank line counts as a change, so
    // "\n\nM\n" gives 1.
    EXPECT_EQ(branch_from_status(c.status, &changed), c.branch) << c.status;
    EXPECT_EQ(changed, c.changed) << c.status;
  }
}

TEST(GitInfo, RepositoryStates) {
  TempDir plain;
  {
    test::IsolatedGit isolated;
    // Outside a repository git_info still answers, with is_repo false, while git_changes fails
    // with git's message.
    auto info = read_git_info(plain.path().string());
    ASSERT_TRUE(info) << info.error();
    EXPECT_FALSE(info->is_repo);
    EXPECT_EQ(info->changed, 0u);
    auto changes = read_git_changes(plain.path().string());
    ASSERT_FALSE(changes);
    EXPECT_NE(changes.error().find("not a git repository"), std::string::npos) << changes.error();
  }
  GitRepo repo;
  repo.write("a.txt", "a\n");
  auto fresh = read_git_info(repo.str());
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(fresh->is_repo);
  EXPECT_EQ(fresh->root, repo.str());
  EXPECT_EQ(fresh->branch, "main");
  // An untracked file counts as a change even before the first commit.
  EXPECT_EQ(fresh->changed, 1u);
  repo.commit_all();
  // A path ending in /. names the same repository.
  auto clean = read_git_info((repo / ".").string());
  EXPECT_EQ(clean->changed, 0u);
  EXPECT_EQ(read_git_changes(repo.str())->size(), 0u);
  repo.git({"checkout", "-q", "--detach"});
  // Once detached, the branch reads HEAD, as in the "## HEAD (no branch)" case above.
  EXPECT_EQ(read_git_info(repo.str())->branch, "HEAD");
  repo.write("new/1", "");
  repo.write("new/2", "");
  repo.write("new/3", "");
  // Every count of changes counts files, those in untracked folders too.
  EXPECT_EQ(read_git_info(repo.str())->changed, 3u);
  EXPECT_EQ(read_git_changes(repo.str())->size(), 3u);
  // Parsing the expected text and dumping it puts both sides in the same key order.
  EXPECT_EQ(call("git_info", {{"path", repo.str()}}).dump(),
            Json::parse(R"({"isRepo":true,"root":")" + repo.str() + R"(","branch":"HEAD","changed":3})").dump());
}

TEST(GitChanges, StatusCodesCountsRenamesBinariesAndOddNames) {
  GitRepo repo;
  repo.write("old name.txt", "1\n2\n3\n4\n5\n6\n7\n8\n");
  repo.write("img.bin", std::string("\0\1\2", 3));
  repo.write("edit.txt", "a\nb\n");
  repo.commit_all();
  repo.git({"mv", "old name.txt", "new name.txt"});
  repo.write("new name.txt", "1\n2\n3\n4\n5\n6\n7\nEIGHT\n");
  repo.git({"add", "new name.txt"});
  // A NUL byte makes the file binary, which gets no counts.
  repo.write("img.bin", std::string("\0\3\4", 3));
  // b becomes B and c is added: 2 added, 1 removed.
  repo.write("edit.txt", "a\nB\nc\n");
  // Untracked files get no counts; the nested one is listed as itself, not as its folder sub/.
  repo.write("line\nbreak.txt", "x\n");
  repo.write("sub/deeper/caf\xC3\xA9 file.txt", "y\n");
  auto changes = read_git_changes(repo.str());
  ASSERT_TRUE(changes) << changes.error();
  std::map<std::string, GitChange> by_path;
  for (auto& c : *changes) by_path[c.path] = c;
  // Five entries: the renamed file, img.bin, edit.txt and the two untracked files; the rename's
  // source is not listed.
  ASSERT_EQ(by_path.size(), 5u);
  EXPECT_FALSE(by_path.contains("old name.txt"));
  auto& renamed = by_path["new name.txt"];
  EXPECT_EQ(renamed.status, "R");
  EXPECT_EQ(renamed.added, 1u);
  EXPECT_EQ(renamed.removed, 1u);
  EXPECT_EQ(by_path["img.bin"].status, "M");
  EXPECT_EQ(by_path["img.bin"].added, std::nullopt);
  EXPECT_EQ(by_path["edit.txt"].added, 2u);
  EXPECT_EQ(by_path["edit.txt"].removed, 1u);
  EXPECT_EQ(by_path["line\nbreak.txt"].status, "??");
  EXPECT_EQ(by_path["line\nbreak.txt"].added, std::nullopt);
  EXPECT_EQ(by_path["sub/deeper/caf\xC3\xA9 file.txt"].status, "??");
  auto json = call("git_changes", {{"path", repo.str()}});
  ASSERT_TRUE(json.is_array());
  // The raw JSON is searched, so the field order path, status, added, removed is checked too.
  auto first = call_command("git_changes", Json{{"path", repo.str()}});
  EXPECT_NE(first->json.find(R"({"path":"edit.txt","status":"M","added":2,"removed":1})"), std::string::npos)
      << first->json;
}

TEST(GitChanges, NoCommitsGivesEntriesWithoutCounts) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.git({"add", "a.txt"});
  auto changes = read_git_changes(repo.str());
  ASSERT_TRUE(changes) << changes.error();
  ASSERT_EQ(changes->size(), 2u);
  for (auto& c : *changes) {
    EXPECT_EQ(c.added, std::nullopt);
    EXPECT_EQ(c.removed, std::nullopt);
  }
  // Without a commit there is nothing to count against; the staged file is A and comes before the
  // untracked one.
  EXPECT_EQ((*changes)[0].status, "A");
  EXPECT_EQ((*changes)[1].status, "??");
}

TEST(GitChanges, ParsesTruncatedAndOddRecords) {
  using namespace std::string_literals;
  // The first string is a NUL-separated status list, where a rename record is followed by its
  // source path. The second is a NUL-separated count list, where a rename has an empty path field
  // and then two paths. ab is too short to be a record and is dropped, - - marks a binary file
  // without counts, and the cut-off 7\t gives nothing.
  auto c = parse_changes("R  new\0old\0?? x\0ab\0 M y\0"s,
                         "1\t2\t\0old\0new\0-\t-\tx\0"
                         "7\t\0"s);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].path, "new");
  EXPECT_EQ(c[0].added, 1u);
  EXPECT_EQ(c[1].path, "x");
  EXPECT_EQ(c[1].added, std::nullopt);
  EXPECT_EQ(c[2].path, "y");
  // A rename count record that ends after its source path gives no counts to a.
  auto cut = parse_changes(" M a\0"s, "3\t4\t\0only-source\0"s);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].added, std::nullopt);
}

TEST(GitDiff, InvalidFilesAreRefusedBeforeGitRuns) {
  TempDir nowhere;
  // The folder does not exist, so answering "invalid path" rather than a missing-folder error
  // shows the name is checked before git runs. Refused are empty names, absolute names, drive or
  // share names with either separator, and any whole .. segment.
  for (const char* file : {"", "/etc/passwd", "\\x", "C:x", "c:\\x", "\\\\server\\share\\x", "//server/share", "../x",
                           "a/../b", "a\\..\\b", "a/.."}) {
    EXPECT_EQ(read_git_diff((nowhere / "missing").string(), file, true), std::unexpected<std::string>("invalid path"))
        << file;
  }
  // . segments and dots inside a name are allowed; only .. as a whole segment is refused.
  for (const char* file : {"./a", "a/./b", ".hidden", "a..b"}) EXPECT_TRUE(is_valid_diff_file(file)) << file;
}

TEST(GitDiff, UntrackedPreviews) {
  GitRepo repo;
  repo.write("keep.txt", "k\n");
  repo.commit_all();
  repo.write("crlf.txt", "one\r\ntwo\r\nthree");
  repo.write("empty.txt", "");
  repo.write("bin.dat", std::string("ab\0cd", 5));
  repo.write("bad.txt", "ok \xFF\n");
  repo.write("exact.txt", std::string(kPreviewLimit, 'x'));
  repo.write("over.txt", std::string(kPreviewLimit + 1, 'x'));
  fs::create_directories(repo / "folder");
  fs::create_symlink("keep.txt", repo / "link.txt");
  TempDir outside;
  test::write_file(outside / "secret.txt", "secret\n");
  fs::create_symlink(outside.path(), repo / "out");
  // Names are taken from the repository root, though the command runs from folder.
  auto diff = [&](const std::string& file) { return read_git_diff((repo / "folder").string(), file, true); };
  // The CR before each newline is dropped, and the last line gets a newline though the file has
  // none.
  EXPECT_EQ(diff("crlf.txt"), "+++ b/crlf.txt (new file)\n+one\n+two\n+three\n");
  EXPECT_EQ(diff("./empty.txt"), "+++ b/./empty.txt (new file)\n");
  EXPECT_EQ(diff("bin.dat"), "(binary file)");
  // The byte 0xFF, which is not valid UTF-8, becomes U+FFFD.
  EXPECT_EQ(diff("bad.txt"), "+++ b/bad.txt (new file)\n+ok \xEF\xBF\xBD\n");
  // A file of exactly kPreviewLimit bytes is shown whole: the header, a +, its bytes and a closing
  // newline.
  EXPECT_EQ(diff("exact.txt")->size(), std::string("+++ b/exact.txt (new file)\n+\n").size() + kPreviewLimit);
  EXPECT_EQ(diff("over.txt"), "(file too large to preview)");
  EXPECT_EQ(diff("folder"), "(not a regular file)");
  EXPECT_EQ(diff("link.txt"), "(not a regular file)");
  // out links to a folder outside the repository, so a name through it is refused as an invalid
  // path.
  EXPECT_EQ(diff("out/secret.txt"), std::unexpected<std::string>("invalid path"));
  auto missing = diff("gone.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Couldn't show the changes of gone.txt: it doesn't exist");
}

// A diff past the preview limit is cut off at the limit, never read whole;
// one at the limit is git's own text.
TEST(GitDiff, TrackedDiffsPastThePreviewLimitSaySo) {
  GitRepo repo;
  std::string big;
  // Both versions are at least three times the preview limit, so their diff is far past it.
  for (int i = 0; big.size() < 3 * kPreviewLimit; ++i) big += "line " + std::to_string(i) + "\n";
  repo.write("big.txt", big);
  repo.write("edge.txt", "a\n");
  repo.write("small.txt", "one\ntwo\n");
  repo.commit_all();
  std::string changed;
  for (int i = 0; changed.size() < 3 * kPreviewLimit; ++i) changed += "changed " + std::to_string(i) + "\n";
  repo.write("big.txt", changed);
  repo.write("small.txt", "one\n2\n");
  // edge.txt's diff grows a byte with each byte of its one new line: sized to
  // the limit exactly, then one byte over.
  auto edge_diff = [&](size_t length) {
    repo.write("edge.txt", std::string(length, 'x') + "\n");
    return read_git_diff(repo.str(), "edge.txt", false);
  };
  auto probe = edge_diff(1000);
  ASSERT_TRUE(probe) << probe.error();
  // The diff grows one byte per added x. If the 1000-x probe gives a diff of limit + 150 bytes, a
  // line of 850 x's gives exactly the limit.
  size_t exact = 1000 + kPreviewLimit - probe->size();
  auto at_limit = edge_diff(exact);
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->size(), kPreviewLimit);
  // At the limit the answer is git's own diff, byte for byte.
  EXPECT_EQ(*at_limit, git_run(repo.str(), {"diff", "HEAD", "--", "edge.txt"}).value());
  EXPECT_EQ(edge_diff(exact + 1), "(file too large to preview)");

  EXPECT_EQ(read_git_diff(repo.str(), "big.txt", false), "(file too large to preview)");
  EXPECT_EQ(call("git_diff", {{"path", repo.str()}, {"file", "big.txt"}, {"untracked", false}}),
            Json("(file too large to preview)"));
  // Without a commit to compare with, the diff against the index is bounded too.
  GitRepo fresh;
  fresh.write("big.txt", big);
  fresh.git({"add", "big.txt"});
  fresh.write("big.txt", changed);
  // Here the working file is compared with the index, as there is no HEAD.
  EXPECT_EQ(read_git_diff(fresh.str(), "big.txt", false), "(file too large to preview)");

  auto small = read_git_diff(repo.str(), "small.txt", false);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(*small, git_run(repo.str(), {"diff", "HEAD", "--", "small.txt"}).value());
  // two became 2 in a two-line file: one hunk, with one line out and one in.
  EXPECT_NE(small->find("@@ -1,2 +1,2 @@\n one\n-two\n+2\n"), std::string::npos) << *small;
}

// Text of exactly `bytes` bytes in lines of about 30, each ending in "\n".
std::string text_of_size(size_t bytes, const std::string& word) {
  // For bytes above 64, lines are added while more than 64 bytes remain. Each of these lines is
  // shorter than 64 bytes, so the final line of x's and a newline fills the 1 to 64 bytes left
  // exactly.
  std::string out;
  for (int i = 0; out.size() + 64 < bytes; ++i) out += word + " " + std::to_string(i) + " of a sized file\n";
  out += std::string(bytes - out.size() - 1, 'x') + "\n";
  return out;
}

std::string lines_of(uint64_t count, const std::string& last = "z\n") {
  std::string out;
  // count lines in all: count − 1 lines of a, then last, e.g. lines_of(3) is "a\na\nz\n".
  for (uint64_t i = 1; i < count; ++i) out += "a\n";
  return out + last;
}

// Whether a tracked file's diff can be shown is told from both sides' sizes
// and line counts before git diffs: past either limit on either side it is
// too large, however small its diff would be; at both limits it is git's
// own diff.
TEST(GitDiff, TooLargeIsToldFromSizesAndLinesOfBothSides) {
  GitRepo repo;
  // Each case is one file, committed and then rewritten. At the limits both sides keep their size
  // or line count and differ only in content (OLD for old, y for z), so only a side past a limit
  // makes the diff too large.
  struct Case {
    const char* name;
    std::string committed, working;
    bool too_large;
  } cases[] = {
      {"bytes at the limit", text_of_size(kPreviewLimit, "old"), "OLD" + text_of_size(kPreviewLimit, "old").substr(3),
       false},
      {"working side a byte over", "small\n", text_of_size(kPreviewLimit + 1, "new"), true},
      {"committed side a byte over", text_of_size(kPreviewLimit + 1, "old"), "small\n", true},
      {"lines at the limit", lines_of(kDiffLineLimit), lines_of(kDiffLineLimit, "y\n"), false},
      {"working side a line over", lines_of(kDiffLineLimit), lines_of(kDiffLineLimit + 1), true},
      {"committed side a line over", lines_of(kDiffLineLimit + 1), "a\n", true},
      {"a last line without its break counts", lines_of(kDiffLineLimit), lines_of(kDiffLineLimit, "y\nno break"), true},
  };
  // All committed sides go into one commit before any working side is written.
  for (const auto& c : cases) repo.write(c.name, c.committed);
  repo.commit_all();
  for (const auto& c : cases) repo.write(c.name, c.working);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto diff = read_git_diff(repo.str(), c.name, false);
    ASSERT_TRUE(diff) << diff.error();
    if (c.too_large) {
      EXPECT_EQ(*diff, "(file too large to preview)");
    } else {
      // Not printed when they differ: megabytes.
      EXPECT_TRUE(*diff == git_run(repo.str(), {"diff", "HEAD", "--", c.name}).value());
      // The answer holds a real hunk, so it is an actual diff and not an empty one.
      EXPECT_NE(diff->find("\n@@ -"), std::string::npos) << diff->substr(0, 200);
    }
  }
  // A deleted file has only its committed side; a staged one without a
  // commit only the index's.
  repo.write("gone.txt", text_of_size(kPreviewLimit + 1, "old"));
  repo.commit_all();
  fs::remove(repo / "gone.txt");
  // gone.txt exists only in HEAD, and its size there alone is past the limit.
  EXPECT_EQ(read_git_diff(repo.str(), "gone.txt", false), "(file too large to preview)");
  GitRepo fresh;
  fresh.write("staged.txt", lines_of(kDiffLineLimit + 1));
  fresh.git({"add", "staged.txt"});
  fresh.write("staged.txt", "a\n");
  // The index side of staged.txt has one line too many, though the working file has one line.
  EXPECT_EQ(read_git_diff(fresh.str(), "staged.txt", false), "(file too large to preview)");
}

// Line counts are git's for files up to the preview limit; a bigger file is
// listed without them rather than diffed line by line at every poll. (A
// rewrite that keeps a file's size is compared by content first, and then
// counted.)
TEST(GitChanges, FilesPastThePreviewLimitHaveNoLineCounts) {
  GitRepo repo;
  repo.write("at.txt", text_of_size(kPreviewLimit - 10, "old"));
  repo.write("over.txt", text_of_size(kPreviewLimit - 10, "old"));
  repo.commit_all();
  // Both grow from kPreviewLimit − 10 bytes: at.txt to the limit and over.txt one byte past it.
  repo.write("at.txt", text_of_size(kPreviewLimit, "new"));
  repo.write("over.txt", text_of_size(kPreviewLimit + 1, "new"));
  auto changes = read_git_changes(repo.str());
  ASSERT_TRUE(changes) << changes.error();
  ASSERT_EQ(changes->size(), 2u);
  for (const auto& c : *changes) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.status, "M");
    // Only at.txt carries counts.
    EXPECT_EQ(c.added.has_value(), c.path == "at.txt");
    EXPECT_EQ(c.removed.has_value(), c.path == "at.txt");
  }
}

TEST(GitDiff, TrackedDiffFallsBackToTheIndexWithoutCommits) {
  GitRepo repo;
  repo.write("a.txt", "one\n");
  repo.git({"add", "a.txt"});
  repo.write("a.txt", "one\ntwo\n");
  // With no HEAD yet, the working file is compared with the staged one, showing only two as added.
  auto diff = read_git_diff(repo.str(), "a.txt", false);
  ASSERT_TRUE(diff) << diff.error();
  EXPECT_NE(diff->find("+two\n"), std::string::npos) << *diff;
  repo.commit_all();
  // After the commit nothing differs, and an empty diff is an empty string, not an error.
  EXPECT_EQ(read_git_diff(repo.str(), "a.txt", false), "");
  EXPECT_EQ(call("git_diff", {{"path", repo.str()}, {"file", "a.txt"}, {"untracked", false}}), Json(""));
  // A wrongly typed argument is refused with a message naming the argument, the command and the
  // type expected.
  auto bad = call("git_diff", {{"path", repo.str()}, {"file", "a.txt"}, {"untracked", "no"}});
  EXPECT_EQ(bad["error"],
            "invalid args `untracked` for command `git_diff`: invalid type: string \"no\", expected a boolean");
}

TEST(GitDiff, AStagedRenameIsShownAsARename) {
  GitRepo repo;
  repo.write("old name.txt", "one\ntwo\nthree\n");
  repo.commit_all();
  repo.git({"mv", "old name.txt", "new name.txt"});
  auto diff = read_git_diff(repo.str(), "new name.txt", false);
  ASSERT_TRUE(diff) << diff.error();
  // The staged rename is paired with its source, so the content shows as unchanged rather than as
  // a new file of added lines.
  EXPECT_NE(diff->find("rename from old name.txt\nrename to new name.txt\n"), std::string::npos) << *diff;
  EXPECT_EQ(diff->find("+one"), std::string::npos) << *diff;
}

// Names Linux allows, some of them pathspec magic or glob characters to git:
// each one lists, diffs and reads as exactly that file.
TEST(GitDiff, HostileNamesAreTakenLiterally) {
  GitRepo repo;
  // Stars, brackets and :( ) would act as globs or pathspec magic if git read them as pathspecs; a
  // backslash and a tab are plain bytes in a Linux name.
  const std::vector<std::string> names = {"a*",       "ab",      ":(glob)*",      ":(top)x",
                                          "a\\b.txt", "a b.txt", "tab\there.txt", "[x]"};
  for (const auto& n : names) repo.write(n, "old " + n + "\n");
  repo.commit_all();
  for (const auto& n : names) repo.write(n, "new " + n + "\n");

  auto changes = read_git_changes(repo.str());
  ASSERT_TRUE(changes) << changes.error();
  std::vector<std::string> listed;
  for (const auto& c : *changes) listed.push_back(c.path);
  std::sort(listed.begin(), listed.end());
  auto expected = names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);

  for (const auto& n : names) {
    SCOPED_TRACE(n);
    auto diff = read_git_diff(repo.str(), n, false);
    ASSERT_TRUE(diff) << diff.error();
    // One file's diff: its own lines and no other file's.
    EXPECT_NE(diff->find("+new " + n + "\n"), std::string::npos) << *diff;
    size_t files = 0;
    // Counting diff --git headers shows that no other file was matched.
    for (size_t at = diff->find("diff --git "); at != std::string::npos; at = diff->find("diff --git ", at + 1))
      ++files;
    EXPECT_EQ(files, 1u) << *diff;
    // Reading through code_read gives the same file's content.
    auto read = code::code_read(repo.str(), n);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->text, "new " + n + "\n");
  }

  // Pathspec magic naming no file diffs nothing, not the whole repository.
  EXPECT_EQ(read_git_diff(repo.str(), ":/", false), "");
  // Read as pathspecs, :/ would mean the whole tree and :(glob)** every file; both diff nothing
  // here.
  EXPECT_EQ(read_git_diff(repo.str(), ":(glob)**", false), "");

  // Untracked files with the same kinds of names preview as themselves.
  for (const std::string n : {"u v.txt", "u*"}) {
    SCOPED_TRACE(n);
    repo.write(n, "fresh\n");
    // The preview header names the file as given, spaces and star included.
    EXPECT_EQ(read_git_diff(repo.str(), n, true), "+++ b/" + n + " (new file)\n+fresh\n");
  }
}

// Names are shown as they are; only one holding a control character is
// quoted, so that each file keeps one header line.
TEST(GitDiff, NamesShownAsTheyAreOneHeaderPerFile) {
  GitRepo repo;
  const std::string accented = "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5.txt";
  repo.write(accented, "one\n");
  repo.commit_all();
  repo.write(accented, "two\n");
  repo.write("line\nbreak.txt", "fresh\n");
  repo.write("tab\tand\\back \"q\".txt", "x\n");

  auto tracked = read_git_diff(repo.str(), accented, false);
  ASSERT_TRUE(tracked) << tracked.error();
  EXPECT_NE(tracked->find("diff --git a/" + accented + " b/" + accented + "\n"), std::string::npos) << *tracked;
  // No octal escapes such as \303 appear, which git writes for non-ASCII bytes when quoting.
  EXPECT_EQ(tracked->find("\\303"), std::string::npos) << *tracked;

  auto changes = read_git_changes(repo.str());
  ASSERT_TRUE(changes) << changes.error();
  std::vector<std::string> paths;
  for (const auto& c : *changes) paths.push_back(c.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"line\nbreak.txt", "tab\tand\\back \"q\".txt", accented}));

  // A newline or tab in the name makes the header quoted with C-style escapes, keeping it on one
  // line; a backslash and a quote inside are escaped too.
  EXPECT_EQ(read_git_diff(repo.str(), "line\nbreak.txt", true), "+++ \"b/line\\nbreak.txt\" (new file)\n+fresh\n");
  EXPECT_EQ(read_git_diff(repo.str(), "tab\tand\\back \"q\".txt", true),
            "+++ \"b/tab\\tand\\\\back \\\"q\\\".txt\" (new file)\n+x\n");
  // Control bytes without a short escape are written as three octal digits.
  EXPECT_EQ(git_header_path("b/\x01\x7f"), "\"b/\\001\\177\"");

  // An untracked file's preview names it as git's diff names it once the
  // file is tracked: the panel shows one name for both kinds.
  for (const std::string n : {"plain.txt", "back\\slash.txt", "quote\"d.txt", "new\nline.txt", "bell\a.txt",
                              "\xC3\xA9t\xC3\xA9.txt", "del\x7F.txt"}) {
    SCOPED_TRACE(n);
    repo.write(n, "fresh\n");
    auto preview = read_git_diff(repo.str(), n, true);
    ASSERT_TRUE(preview) << preview.error();
    // add -N records the file as intended to add, so git diff shows it as new; rm --cached undoes
    // that before the next name.
    repo.git({"add", "-N", "--", n});
    auto tracked = git_run(repo.str(), {"diff", "--", n});
    repo.git({"rm", "-q", "--cached", "--", n});
    ASSERT_TRUE(tracked) << tracked.error();
    size_t plus = tracked->find("\n+++ ");
    ASSERT_NE(plus, std::string::npos) << *tracked;
    // header is git's +++ line without its newline, which the preview must match up to " (new
    // file)".
    std::string header = tracked->substr(plus + 1, tracked->find('\n', plus + 1) - plus - 1);
    EXPECT_EQ(preview->substr(0, preview->find(" (new file)\n")), header);
  }
}

TEST(GitWorktree, Slugs) {
  // From these cases: / becomes -, and each character outside ASCII letters, digits, _, . and -
  // becomes one -, however many bytes it takes; a four-byte character between x and y gives x-y.
  EXPECT_EQ(worktree_slug("feature/login"), "feature-login");
  EXPECT_EQ(worktree_slug("caf\xC3\xA9"), "caf-");
  EXPECT_EQ(worktree_slug("a_b.c-d"), "a_b.c-d");
  EXPECT_EQ(worktree_slug("x\xF0\x9F\x98\x80y"), "x-y");
}

TEST(GitWorktree, BranchNamesAreCheckedBeforeAnyWorktree) {
  GitRepo repo;
  repo.write("a", "a");
  repo.commit_all();
  // Each name is refused with the same message before any worktree is made: empty, a leading dash,
  // @{, 201 bytes, control characters, .. and a .lock ending.
  for (std::string bad :
       {std::string(""), std::string("-x"), std::string("a@{b"), std::string(201, 'b'), std::string("tab\there"),
        std::string("c1\xC2\x85"), std::string("del\x7F"), std::string("two..dots"), std::string("end.lock")}) {
    EXPECT_EQ(add_git_worktree(repo.str(), bad),
              std::unexpected<std::string>("\u201C" + shown_input(bad) + "\u201D isn't a valid branch name"))
        << bad;
  }
  // 200 bytes goes on to git's own check, which takes it.
  std::string longest(200, 'n');
  // Worktrees go in a folder beside the repository, named after it with .worktrees, with one
  // subfolder per slug.
  const fs::path worktrees = repo.path().parent_path() / (repo.path().filename().string() + ".worktrees");
  auto made = add_git_worktree(repo.str(), longest);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, (worktrees / longest).string());
  std::error_code ec;
  // The test removes the worktrees folder itself.
  fs::remove_all(worktrees, ec);
}

TEST(GitWorktree, FolderBesideTheRepositoryExistingAndNewBranches) {
  GitRepo repo;
  repo.write("a", "a");
  repo.commit_all("first");
  repo.git({"branch", "existing"});
  repo.write("a", "b");
  repo.commit_all("second");
  std::string existing_sha = repo.git({"rev-parse", "existing"});
  std::string base = repo.path().parent_path().string() + "/" + repo.path().filename().string() + ".worktrees/";

  // An existing branch is checked out as it is, with its commit unchanged and its first version of
  // a.
  auto attached = add_git_worktree((repo / ".").string(), "existing");
  ASSERT_TRUE(attached) << attached.error();
  EXPECT_EQ(*attached, base + "existing");
  EXPECT_EQ(repo.git({"rev-parse", "existing"}), existing_sha);
  EXPECT_EQ(test::read_file(fs::path(*attached) / "a"), "a");

  // A new branch is made at HEAD, and its / becomes - in the folder name.
  auto created = call("git_worktree_add", {{"repo", repo.str()}, {"branch", "a/b"}});
  EXPECT_EQ(created, Json(base + "a-b"));
  EXPECT_EQ(repo.git({"rev-parse", "a/b"}), repo.git({"rev-parse", "HEAD"}));
  // a-b slugs to the same folder as a/b, so it is refused.
  auto clash = add_git_worktree(repo.str(), "a-b");
  ASSERT_FALSE(clash);
  EXPECT_NE(clash.error().find("already exists"), std::string::npos) << clash.error();
  std::error_code ec;
  fs::remove_all(base, ec);
}

// A worktree that cannot be made takes back what it made: no branch of its
// own is left, and a branch that was there before stays as it was.
TEST(GitWorktree, AFailedWorktreeLeavesNoBranchBehind) {
  GitRepo repo;
  repo.write("a", "a");
  repo.commit_all("first");
  repo.git({"branch", "kept"});
  std::string base = repo.path().parent_path().string() + "/" + repo.path().filename().string() + ".worktrees/";
  auto branches = [&] { return repo.git({"for-each-ref", "--format=%(refname:short)", "refs/heads"}); };
  auto worktrees = [&] { return repo.git({"worktree", "list", "--porcelain"}); };

  ASSERT_TRUE(add_git_worktree(repo.str(), "a-b"));
  const std::string branches_before = branches(), worktrees_before = worktrees();
  // Both names give the folder a-b, which the first one holds.
  auto clash = add_git_worktree(repo.str(), "a/b");
  ASSERT_FALSE(clash);
  EXPECT_NE(clash.error().find("already exists"), std::string::npos) << clash.error();
  // Neither a branch a/b nor a new worktree entry is left behind.
  EXPECT_EQ(branches(), branches_before);
  EXPECT_EQ(worktrees(), worktrees_before);

  // The branch existed before: a failed worktree for it leaves it there.
  fs::create_directories(base + "kept");
  test::write_file(fs::path(base + "kept") / "mine", "the user's");
  const std::string kept_sha = repo.git({"rev-parse", "kept"});
  ASSERT_FALSE(add_git_worktree(repo.str(), "kept"));
  // The earlier branch keeps its commit, and the user's file is untouched.
  EXPECT_EQ(repo.git({"rev-parse", "kept"}), kept_sha);
  EXPECT_EQ(test::read_file(fs::path(base + "kept") / "mine"), "the user's");
  EXPECT_EQ(worktrees(), worktrees_before);
  std::error_code ec;
  fs::remove_all(base, ec);
}

}  // namespace
}  // namespace corvane
