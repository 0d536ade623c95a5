// Project file access: path checks, listing with the project's ignore
// files, reading and saving.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/commands.h"
#include "code/files.h"
#include "core/dispatcher.h"
#include "platform/files.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace corvane::code {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string outside(kOutsideSpace);

std::vector<std::string> names(const std::vector<CodeEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path + (e.dir ? "/" : ""));
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(ResolveInSpace, RefusesEscapesAcceptsPlainPaths) {
  for (const char* rel :
       {"..\\x", "a/../b", "C:x", "\\x", "/x", "C:\\x", "\\\\server\\share\\x", "..", "a/..", "a\\..\\b", "a\\.."})
    EXPECT_EQ(resolve_in_space(rel), std::unexpected<std::string>(outside)) << rel;
  EXPECT_EQ(resolve_in_space("./src"), "src");
  EXPECT_EQ(resolve_in_space("src//a"), "src/a");
  EXPECT_EQ(resolve_in_space("a/./b"), "a/b");
  EXPECT_EQ(resolve_in_space("a\\b"), "a\\b");  // a character of the name, not a separator
  EXPECT_EQ(resolve_in_space("x/a\\b.txt"), "x/a\\b.txt");
  EXPECT_EQ(resolve_in_space(""), "");
}

TEST(CodeListDir, OrderFoldersFirstThenNamesIgnoringCase) {
  TempDir root;
  for (const char* n : {"b", "A", "a", "B"}) write_file(root / n, "");
  fs::create_directories(root / "z");
  auto listed = code_list_dir(root.path().string(), "");
  ASSERT_TRUE(listed) << listed.error();
  auto walk = platform::list_dir(root.path());
  auto walk_order = [&](const std::string& x, const std::string& y) {
    std::vector<std::string> order;
    for (auto& e : *walk)
      if (e.name == x || e.name == y) order.push_back(e.name);
    return order;
  };
  std::vector<std::string> expected = {"z/"};
  for (auto& n : walk_order("A", "a")) expected.push_back(n);
  for (auto& n : walk_order("b", "B")) expected.push_back(n);
  EXPECT_EQ(names(*listed), expected);
  // Full Unicode lower-casing: "Éz" sorts after "éa"; by code point "é" comes after "f".
  EXPECT_FALSE(compare_dir_entries({"\xC3\x89z", "", false}, {"\xC3\xA9"
                                                              "a",
                                                              "", false}));
  EXPECT_TRUE(compare_dir_entries({"\xC3\xA9"
                                   "a",
                                   "", false},
                                  {"\xC3\x89z", "", false}));
  EXPECT_FALSE(compare_dir_entries({"\xC3\xA9", "", false}, {"f", "", false}));
  EXPECT_TRUE(compare_dir_entries({"z", "", true}, {"a", "", false}));
  EXPECT_TRUE(compare_dir_entries({"ab", "", false}, {"abc", "", false}));
}

TEST(CodeListDir, GitFolderHiddenEntriesAndRelativePaths) {
  TempDir root;
  fs::create_directories(root / ".git/objects");
  fs::create_directories(root / ".github");
  fs::create_directories(root / ".GIT");
  write_file(root / ".gitignore", "");
  write_file(root / ".env", "");
  write_file(root / "docs/guide.md", "");
  EXPECT_EQ(names(*code_list_dir(root.path().string(), "")),
            (std::vector<std::string>{".GIT/", ".github/", "docs/", ".env", ".gitignore"}));
  EXPECT_EQ(names(*code_list_dir(root.path().string(), "docs")), std::vector<std::string>{"docs/guide.md"});
  // What cannot be listed is said so, never listed as empty.
  EXPECT_EQ(code_list_dir(root.path().string(), "missing"),
            std::unexpected<std::string>("Couldn't list missing: it doesn't exist"));
  EXPECT_EQ(code_list_dir(root.path().string(), "docs/guide.md"),
            std::unexpected<std::string>("Couldn't list docs/guide.md: it is not a folder"));
  EXPECT_EQ(code_list_dir((root / "nowhere").string(), ""),
            std::unexpected<std::string>("The folder \u201C" + (root / "nowhere").string() + "\u201D doesn't exist."));
  auto answer = call_command("code_list_dir", Json{{"root", root.path().string()}, {"rel", "docs"}});
  EXPECT_EQ(answer->json, R"([{"name":"guide.md","path":"docs/guide.md","dir":false}])");
  auto refused = call_command("code_list_dir", Json{{"root", root.path().string()}, {"rel", "../x"}});
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->json, Json(outside).dump());
}

TEST(CodeListing, IgnoreFilesWithoutGitAndTheirPrecedence) {
  TempDir outer;
  write_file(outer / ".gitignore", "*.md\n");  // above the space: no effect
  fs::path root = outer / "space";
  write_file(root / ".gitignore", "dist/\n*.txt\nnode_modules\n");
  write_file(root / ".ignore", "!keep.txt\n");
  write_file(root / "keep.txt", "");
  write_file(root / "drop.txt", "");
  write_file(root / "readme.md", "");
  write_file(root / "dist/bundle.js", "");
  write_file(root / "packages/app/node_modules/dep/index.js", "");
  write_file(root / "packages/app/src/main.ts", "");
  write_file(root / "sub/.gitignore", "!*.txt\n");
  write_file(root / "sub/notes.txt", "");
  write_file(root / ".git/info/exclude", "secret.cfg\n");
  write_file(root / "secret.cfg", "");
  write_file(root / "nested/.git/HEAD", "");
  write_file(root / "nested/inner.txt", "");  // the outer .gitignore stops at a nested repository
  write_file(root / "worktree/.git", "gitdir: elsewhere\n");
  write_file(root / "worktree/linked.txt", "");
  auto files = code_list_files(root.string());
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(sorted(*files), (std::vector<std::string>{".gitignore", ".ignore", "keep.txt", "nested/inner.txt",
                                                      "packages/app/src/main.ts", "readme.md", "sub/.gitignore",
                                                      "sub/notes.txt", "worktree/linked.txt"}));
  // Listing one folder applies only that folder's own ignore files.
  EXPECT_EQ(names(*code_list_dir(root.string(), "packages/app")),
            (std::vector<std::string>{"packages/app/node_modules/", "packages/app/src/"}));
  auto top = names(*code_list_dir(root.string(), ""));
  EXPECT_EQ(std::count(top.begin(), top.end(), "dist/"), 0);
}

TEST(CodeListing, LinksAreListedNeverFollowedAndTheCapHolds) {
  TempDir root, elsewhere;
  write_file(elsewhere / "far.txt", "");
  write_file(root / "real/file.txt", "");
  fs::create_directory_symlink(elsewhere.path(), root / "linked");
  fs::create_symlink(root / "real/file.txt", root / "file-link");
  auto top = *code_list_dir(root.path().string(), "");
  EXPECT_EQ(names(top), (std::vector<std::string>{"real/", "file-link", "linked"}));
  EXPECT_EQ(*code_list_files(root.path().string()), std::vector<std::string>{"real/file.txt"});
  for (int i = 0; i < 9; ++i) write_file(root / ("many/" + std::to_string(i)), "");
  EXPECT_EQ(code_list_files(root.path().string(), 5)->size(), 5u);
  EXPECT_FALSE(code_list_files((root / "nowhere").string()));
}

TEST(CodeRead, LimitsBinarySniffAndDecoding) {
  TempDir root;
  std::string r = root.path().string();
  write_file(root / "exact", std::string(kReadLimit, 'a'));
  write_file(root / "over", std::string(kReadLimit + 1, 'a'));
  std::string nul_at_8000(9000, 'x'), nul_at_8001(9000, 'x');
  nul_at_8000[7999] = '\0';
  nul_at_8001[8000] = '\0';
  write_file(root / "nul8000", nul_at_8000);
  write_file(root / "nul8001", nul_at_8001);
  write_file(root / "bad",
             "a\xFF"
             "b");
  write_file(root / "bom", "\xEF\xBB\xBFhi");
  write_file(root / "empty", "");
  fs::create_directories(root / "folder");
  EXPECT_EQ(code_read(r, "exact")->text->size(), kReadLimit);
  auto over = *code_read(r, "over");
  EXPECT_EQ(to_json(over).dump(), OJson::parse(R"({"text":null,"size":5242881,"mtime":)" + std::to_string(over.mtime) +
                                               R"(,"binary":false,"lossy":false})")
                                      .dump());
  EXPECT_GT(over.mtime, 1'600'000'000'000u);
  EXPECT_TRUE(code_read(r, "nul8000")->binary);
  EXPECT_EQ(code_read(r, "nul8000")->text, std::nullopt);
  EXPECT_FALSE(code_read(r, "nul8001")->binary);
  EXPECT_EQ(code_read(r, "bad")->text,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_TRUE(code_read(r, "bad")->lossy);
  EXPECT_EQ(code_read(r, "bom")->text, "\xEF\xBB\xBFhi");
  EXPECT_FALSE(code_read(r, "bom")->lossy);
  EXPECT_EQ(code_read(r, "empty")->text, "");
  EXPECT_EQ(code_read(r, "./folder"), std::unexpected<std::string>("Couldn't read ./folder: it is a folder"));
  EXPECT_EQ(code_read(r, "gone"), std::unexpected<std::string>("Couldn't open gone: it doesn't exist"));
  EXPECT_EQ(code_read(r, "../x"), std::unexpected<std::string>(outside));
}

TEST(CodeAccess, LinksMayNotLeadOutOfTheSpace) {
  TempDir root, elsewhere;
  std::string r = root.path().string();
  write_file(elsewhere / "secret.txt", "secret");
  write_file(root / "inside.txt", "inside");
  fs::create_directory_symlink(elsewhere.path(), root / "out");
  fs::create_symlink(elsewhere / "secret.txt", root / "secret-link");
  fs::create_symlink(elsewhere / "new.txt", root / "dangling");
  fs::create_symlink("inside.txt", root / "inner-link");
  EXPECT_EQ(code_read(r, "out/secret.txt"), std::unexpected<std::string>(outside));
  EXPECT_EQ(code_read(r, "secret-link"), std::unexpected<std::string>(outside));
  EXPECT_EQ(code_read(r, "inner-link")->text, "inside");
  EXPECT_EQ(code_write(r, "out/secret.txt", "x", std::nullopt), std::unexpected<std::string>(outside));
  EXPECT_EQ(code_write(r, "dangling", "x", std::nullopt), std::unexpected<std::string>(outside));
  EXPECT_EQ(code_write(r, "out/made.txt", "x", std::nullopt), std::unexpected<std::string>(outside));
  EXPECT_EQ(read_file(elsewhere / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(elsewhere / "new.txt"));
  EXPECT_FALSE(fs::exists(elsewhere / "made.txt"));
  EXPECT_EQ(code_list_dir(r, "out"), std::unexpected<std::string>(outside));
}

TEST(CodeWrite, ChangedOnDiskCheckAndFailures) {
  TempDir root;
  std::string r = root.path().string();
  write_file(root / "a.txt", "old");
  uint64_t mtime = code_read(r, "a.txt")->mtime;
  EXPECT_EQ(code_write(r, "a.txt", "stale", mtime + 1), std::unexpected<std::string>("changed-on-disk"));
  EXPECT_EQ(read_file(root / "a.txt"), "old");
  auto written = code_write(r, "a.txt", "new \xE2\x82\xAC\r\n", mtime);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(root / "a.txt"), "new \xE2\x82\xAC\r\n");
  EXPECT_EQ(*written, code_read(r, "a.txt")->mtime);
  EXPECT_TRUE(code_write(r, "a.txt", "forced", std::nullopt));
  EXPECT_EQ(read_file(root / "a.txt"), "forced");
  EXPECT_TRUE(code_write(r, "deleted.txt", "made", 12345));
  EXPECT_EQ(read_file(root / "deleted.txt"), "made");
  EXPECT_EQ(code_write(r, "no/such/dir.txt", "x", std::nullopt),
            std::unexpected<std::string>("Couldn't save no/such/dir.txt: its folder doesn't exist"));
  auto answer = call_command("code_write", Json{{"root", r}, {"rel", "c.txt"}, {"text", "c"}, {"expected", nullptr}});
  ASSERT_TRUE(answer && answer->ok) << answer->json;
  EXPECT_EQ(answer->json, std::to_string(code_read(r, "c.txt")->mtime));
  auto negative = call_command("code_write", Json{{"root", r}, {"rel", "c.txt"}, {"text", "c"}, {"expected", -1}});
  EXPECT_FALSE(negative->ok);
}

// Save as: the folders the user typed are made, each one inside the space;
// what stands in the way is named.
TEST(CodeWrite, MakesTheFoldersTypedInsideTheSpaceOnly) {
  TempDir root, elsewhere;
  std::string r = root.path().string();
  write_file(root / "a.txt", "a");
  fs::create_directories(root / "have");
  fs::create_directory_symlink(elsewhere.path(), root / "out");
  fs::create_directory_symlink(elsewhere / "nothing", root / "dangling");
  struct Case {
    const char* rel;
    std::string error;  // empty: saved
  };
  const Case cases[] = {
      {"newdir/deep/file.txt", ""},
      {"have/more/x.txt", ""},
      {"./top/./y.txt", ""},
      {"a.txt/sub/x.txt", "Couldn't save a.txt/sub/x.txt: couldn't make the folder a.txt: a file has that name"},
      {"out/new/x.txt", outside},
      {"dangling/x/y.txt", outside},
      {"../up/x.txt", outside},
  };
  for (const auto& c : cases) {
    auto written = code_write(r, c.rel, c.rel, 0, true);
    if (c.error.empty()) {
      ASSERT_TRUE(written) << c.rel << ": " << written.error();
      EXPECT_EQ(read_file(root / *resolve_in_space(c.rel)), c.rel);
    } else {
      EXPECT_EQ(written, std::unexpected<std::string>(c.error)) << c.rel;
    }
  }
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_FALSE(fs::exists(root.path().parent_path() / "up"));
  // Without asking for folders a missing one is still an error.
  EXPECT_EQ(code_write(r, "other/f.txt", "x", 0),
            std::unexpected<std::string>("Couldn't save other/f.txt: its folder doesn't exist"));
  auto answer = call_command(
      "code_write", Json{{"root", r}, {"rel", "via/command.txt"}, {"text", "c"}, {"expected", 0}, {"folders", true}});
  ASSERT_TRUE(answer && answer->ok) << answer->json;
  EXPECT_EQ(read_file(root / "via/command.txt"), "c");
}

TEST(CodeRead, AFileOpenForWritingIsToldApart) {
  TempDir root;
  write_file(root / "f.txt", "x");
  auto reader = platform::open_read_beneath(root.path(), "f.txt");
  ASSERT_TRUE(reader);
  {
    auto writer = platform::open_write_beneath(root.path(), "f.txt");
    ASSERT_TRUE(writer);
    EXPECT_EQ(platform::hold_against_writers(reader->get()), platform::WriteHold::BeingWritten);
  }
  EXPECT_EQ(platform::hold_against_writers(reader->get()), platform::WriteHold::Held);
}

// Another program rewrites the file again and again, in two steps with a
// pause between them (as a slow writer does): every read answers one whole
// version, never the half written before the pause.
TEST(CodeRead, NeverAnswersAHalfWrittenFile) {
  TempDir root;
  std::string r = root.path().string();
  const std::string a(200000, 'a'), b(300000, 'b');
  write_file(root / "busy.txt", a);
  using Clock = std::chrono::steady_clock;
  // A file held open for writing longer than the reader's patience is read
  // as it is (a log); a loaded machine can stall the writer that long, so
  // such rounds are noted.
  const auto patience = kReadRetryPause * kReadAttempts;
  std::mutex lock;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> long_holds;
  std::atomic<bool> stop = false;
  std::atomic<int> rounds = 0;
  std::thread writer([&] {
    for (int i = 0; !stop; ++i, ++rounds) {
      const std::string& text = i % 2 ? a : b;
      auto opened = Clock::now();
      {
        auto fd = platform::open_write_beneath(root.path(), "busy.txt");
        ASSERT_TRUE(fd);
        ASSERT_TRUE(platform::write_all(fd->get(), std::string_view(text).substr(0, text.size() / 2)));
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
        ASSERT_TRUE(platform::write_all(fd->get(), std::string_view(text).substr(text.size() / 2)));
      }
      auto closed = Clock::now();
      if (closed - opened >= patience) {
        std::lock_guard g(lock);
        long_holds.emplace_back(opened, closed);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  int whole = 0, stalled = 0;
  for (int i = 0; i < 100; ++i) {
    auto started = Clock::now();
    auto file = code_read(r, "busy.txt");
    auto ended = Clock::now();
    const int round = rounds;
    if (!file) continue;  // it was being written at every attempt
    ASSERT_TRUE(file->text);
    if (*file->text == a || *file->text == b) {
      ++whole;
      continue;
    }
    // The writer's round under way has ended before it is judged.
    for (auto limit = Clock::now() + std::chrono::seconds(30); rounds <= round && Clock::now() < limit;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard g(lock);
    bool writer_stalled = std::any_of(long_holds.begin(), long_holds.end(),
                                      [&](const auto& h) { return h.first < ended && h.second > started; });
    EXPECT_TRUE(writer_stalled) << "a read of " << file->text->size() << " bytes";
    ++stalled;
  }
  stop = true;
  writer.join();
  EXPECT_GT(whole, 50 - stalled);
}

// FIFOs (with and without a peer), devices and sockets in a space answer at
// once through the commands: nothing waits for a peer or reads without end.
TEST(CodeAccess, SpecialFilesAnswerAtOnce) {
  TempDir root;
  std::string r = root.path().string();
  test::with_each_special_file(root / "special", [&](const char* what) {
    auto read = call_command("code_read", Json{{"root", r}, {"rel", "special"}});
    ASSERT_TRUE(read) << what;
    EXPECT_EQ(Json::parse(read->json), "Couldn't open special: it is not a regular file") << what;
    auto written = call_command("code_write", Json{{"root", r}, {"rel", "special"}, {"text", "x"}});
    ASSERT_TRUE(written) << what;
    EXPECT_EQ(Json::parse(written->json), "Couldn't save special: it is not a regular file") << what;
  });
}

}  // namespace
}  // namespace corvane::code
