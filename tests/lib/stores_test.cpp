#include "host/stores.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "app/commands.h"
#include "core/dispatcher.h"
#include "fatal/fatal.h"
#include "host/host_info.h"
#include "platform/os_error.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class StoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_commands());
    set_store_dir_for_tests(dir.path());
  }
  Answer call(const char* name, const Json& payload) {
    auto a = call_command(name, payload);
    EXPECT_TRUE(a);
    return a.value_or(Answer{false, ""});
  }
  std::vector<std::string> corrupt_copies(const std::string& name) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir.path())) {
      auto f = e.path().filename().string();
      if (f.starts_with(name + ".corrupt-") && f.ends_with(".json")) out.push_back(f);
    }
    return out;
  }
  test::TempDir dir;
};

TEST_F(StoresTest, SaveThenLoadAnswersTheQueuedValue) {
  Json v = {{"theme", "dark"}, {"n", 3}};
  auto saved = call("save_json", {{"name", "settings"}, {"value", v}});
  EXPECT_TRUE(saved.ok);
  EXPECT_EQ(saved.json, "null");
  auto loaded = call("load_json", {{"name", "settings"}});
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(Json::parse(loaded.json), v);
  flush_store_writes();
  EXPECT_EQ(Json::parse(read_file(dir / "settings.json")), v);
}

TEST_F(StoresTest, InvalidNamesAndArguments) {
  EXPECT_EQ(Json::parse(call("save_json", {{"name", "Settings"}, {"value", 1}}).json), "invalid store name");
  EXPECT_EQ(Json::parse(call("load_json", {{"name", "notes"}}).json), "invalid store name");
  EXPECT_EQ(Json::parse(call("save_json", {{"name", "session"}}).json),
            "invalid args `value` for command `save_json`: command save_json missing required key value");
  auto null_value = call("save_json", {{"name", "session"}, {"value", nullptr}});
  EXPECT_TRUE(null_value.ok);
  flush_store_writes();
  EXPECT_EQ(read_file(dir / "session.json"), "null");
  EXPECT_EQ(call("load_json", {{"name", "session"}}).json, "null");
}

TEST_F(StoresTest, SettingsArePrettyOthersCompactBothSorted) {
  Json v = Json::parse(R"({"b":1,"a":2})");
  save_store("settings", v);
  save_store("snippets", v);
  flush_store_writes();
  EXPECT_EQ(read_file(dir / "settings.json"), "{\n  \"a\": 2,\n  \"b\": 1\n}");
  EXPECT_EQ(read_file(dir / "snippets.json"), R"({"a":2,"b":1})");
  EXPECT_EQ(fs::status(dir / "settings.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StoresTest, FilesOnDiskLoadByTheirRules) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* expect;  // JSON answer
    bool corrupt_copy;
  };
  const Case cases[] = {
      {"settings", "\xEF\xBB\xBF{\"a\":1}", R"({"a":1})", false},
      {"session", "{\"tabs\":[1,2", "null", true},
      {"clipboard", "", "null", true},
      {"snippets", "  [1,2]  \n", "[1,2]", false},
  };
  for (const auto& c : cases) {
    write_file(dir / (std::string(c.name) + ".json"), c.bytes);
    EXPECT_EQ(call("load_json", {{"name", c.name}}).json, c.expect) << c.name;
    EXPECT_EQ(corrupt_copies(c.name).size(), c.corrupt_copy ? 1u : 0u) << c.name;
    EXPECT_EQ(read_file(dir / (std::string(c.name) + ".json")), c.bytes) << "store file left unchanged";
  }
  // A missing file is simply empty: no copy.
  fs::remove(dir / "snippets.json");
  EXPECT_EQ(call("load_json", {{"name", "snippets"}}).json, "null");
  EXPECT_TRUE(corrupt_copies("snippets").empty());
}

TEST_F(StoresTest, UndecodableStoreIsSetAsideNotLost) {
  write_file(dir / "settings.json", "{\"a\":\"\xff\xfe\"}");
  EXPECT_EQ(call("load_json", {{"name", "settings"}}).json, "null");
  auto copies = corrupt_copies("settings");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(dir / copies[0]), "{\"a\":\"\xff\xfe\"}");
}

TEST_F(StoresTest, LaterSaveWins) {
  for (int i = 0; i < 200; ++i) save_store("session", Json{{"i", i}});
  flush_store_writes();
  EXPECT_EQ(Json::parse(read_file(dir / "session.json")), Json({{"i", 199}}));
  EXPECT_EQ(Json::parse(call("load_json", {{"name", "session"}}).json), Json({{"i", 199}}));
}

// A process killed in the middle of a burst of saves leaves every store file
// parseable: each is the old or the new version, never a partial write.
TEST_F(StoresTest, KillDuringSaveBurstLeavesParseableFiles) {
  for (int round = 0; round < 5; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string big(20000, 'x');
      for (int i = 0;; ++i) {
        for (const char* n : {"session", "clipboard", "settings", "snippets"})
          (void)save_store(n, Json{{"i", i}, {"pad", big}, {"list", Json::array({i, i + 1, i + 2})}});
        if (i % 7 == 0) flush_store_writes();
      }
    }
    usleep(30000 + round * 15000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    for (const char* n : {"session", "clipboard", "settings", "snippets"}) {
      auto path = dir / (std::string(n) + ".json");
      if (!fs::exists(path)) continue;
      Json v = Json::parse(read_file(path), nullptr, false);
      EXPECT_FALSE(v.is_discarded()) << n << " round " << round;
    }
  }
}

// Special files at a store path answer at once, as errors: nothing waits
// for a FIFO's peer or reads a device without end, and nothing replaces them.
TEST_F(StoresTest, SpecialFilesAtAStorePathAnswerAtOnce) {
  auto path = dir / "session.json";
  test::with_each_special_file(path, [&](const char* what) {
    auto loaded = call("load_json", {{"name", "session"}});
    EXPECT_FALSE(loaded.ok) << what;
    EXPECT_EQ(Json::parse(loaded.json),
              "Your layout couldn't be read from " + path.string() + ": it is not a regular file")
        << what;
    auto saved = call("save_json", {{"name", "session"}, {"value", {1}}});
    EXPECT_FALSE(saved.ok) << what;
    flush_store_writes();
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(path))) << what << ": replaced";
  });
}

// A save that cannot reach the disk is answered as failed, never as done.
TEST_F(StoresTest, SavesThatCannotReachTheDiskAreReported) {
  test::TempDir elsewhere;
  fs::create_symlink(elsewhere / "target", dir / "snippets.json.tmp");
  auto saved = call("save_json", {{"name", "snippets"}, {"value", {{"a", 1}}}});
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(Json::parse(saved.json), "Your snippets couldn't be saved to " + (dir / "snippets.json.tmp").string() +
                                         ": " + platform::os_error_text(ELOOP));
  flush_store_writes();
  EXPECT_FALSE(fs::exists(elsewhere / "target"));
  EXPECT_FALSE(fs::exists(dir / "snippets.json"));

  fs::create_directory(dir / "clipboard.json");
  saved = call("save_json", {{"name", "clipboard"}, {"value", Json::array()}});
  EXPECT_FALSE(saved.ok);
  const std::string unreadable = "Your clipboard history couldn't be read from " + (dir / "clipboard.json").string() +
                                 ": " + platform::os_error_text(EISDIR);
  EXPECT_EQ(Json::parse(saved.json), unreadable);
  auto loaded = call("load_json", {{"name", "clipboard"}});
  EXPECT_FALSE(loaded.ok);
  EXPECT_EQ(Json::parse(loaded.json), unreadable);

  // A write that fails (the folder gone) is the answer of the save itself,
  // and the next one that succeeds answers ok.
  test::TempDir moving;
  set_store_dir_for_tests(moving / "gone");
  saved = call("save_json", {{"name", "session"}, {"value", 1}});
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(Json::parse(saved.json), "Your layout couldn't be saved to " + (moving / "gone/session.json.tmp").string() +
                                         ": " + platform::os_error_text(ENOENT));
  fs::create_directory(moving / "gone");
  EXPECT_TRUE(call("save_json", {{"name", "session"}, {"value", 2}}).ok);
  EXPECT_EQ(read_file(moving / "gone/session.json"), "2");
  EXPECT_FALSE(fs::exists(moving / "gone/session.json.tmp"));
}

// The quit's text on a disk that filled up after the start: standard error
// has it, and so has the log, in the room kept for it at the start.
TEST_F(StoresTest, AFailureAtQuitOnAFullDiskReachesTheLogAndStandardError) {
  auto small = dir / "full";
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=512k,mode=0700") != 0)
    GTEST_SKIP() << "no file system of our own to fill";
  {
    test::ScopedEnv config("XDG_CONFIG_HOME", (small / "config").string());
    test::ScopedEnv profile("CORVANE_PROFILE", std::nullopt);
    test::FreshDataDir fresh;
    // At the start.
    keep_room_in_startup_log();
    fs::create_directories(small / "stores");
    set_store_dir_for_tests(small / "stores");
    // The disk fills up.
    {
      std::ofstream filler(small / "filler", std::ios::binary);
      std::string block(4096, 'f');
      while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
      }
    }
    EXPECT_FALSE(call("save_json", {{"name", "session"}, {"value", {{"v", std::string(20000, 'x')}}}}).ok);
    const std::string text = "Corvane couldn't save your changes:\nYour layout couldn't be saved to " +
                             (small / "stores/session.json.tmp").string() + ": the disk is full";

    testing::internal::CaptureStderr();
    shutdown_sequence(nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Corvane 0.2.5: " + text + "\n"), std::string::npos) << err;
    EXPECT_NE(read_file(startup_log_path()).find("Corvane 0.2.5: " + text + "\n"), std::string::npos)
        << read_file(startup_log_path());
    fs::remove(small / "filler");
    EXPECT_EQ(unsaved_stores_text(), std::nullopt);
  }
  // The log is still held: let go of the file system all the same.
  ::umount2(small.c_str(), MNT_DETACH);
}

// A small file system of our own that fills up (a tmpfs where we may mount
// one, else a folder we may not write to): the save that does not fit is
// answered with the write's error, the disk keeps the version before, and
// the exit's flush still names it.
TEST_F(StoresTest, ASaveToAFullDiskIsAnsweredWithItsError) {
  auto data = dir / "small";
  fs::create_directory(data);
  bool mounted = ::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
  if (!mounted && ::geteuid() == 0) GTEST_SKIP() << "root that may not mount a tmpfs";
  if (!mounted) write_file(data / "session.json", "{\"v\":\"old\"}");
  if (mounted) write_file(data / "session.json", "{\"v\":\"old\"}");
  if (!mounted) fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
  set_store_dir_for_tests(data);
  const std::string expected_error = "Your layout couldn't be saved to " + (data / "session.json.tmp").string() +
                                     (mounted ? ": the disk is full" : ": permission denied");

  auto saved = call("save_json", {{"name", "session"}, {"value", {{"v", std::string(200000, 'x')}}}});
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(Json::parse(saved.json), expected_error);
  EXPECT_EQ(read_file(data / "session.json"), "{\"v\":\"old\"}");
  EXPECT_FALSE(fs::exists(data / "session.json.tmp"));
  EXPECT_EQ(unsaved_stores_text(), "Corvane couldn't save your changes:\n" + expected_error);
  {
    // The exit's steps write it to the log, where it outlives the window.
    test::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    test::ScopedEnv profile("CORVANE_PROFILE", std::nullopt);
    test::FreshDataDir fresh;
    shutdown_sequence(nullptr);
    EXPECT_NE(
        read_file(startup_log_path()).find("Corvane 0.2.5: Corvane couldn't save your changes:\n" + expected_error),
        std::string::npos);
  }

  if (mounted) {
    // Space enough again: answered ok, on disk, nothing left to tell.
    EXPECT_TRUE(call("save_json", {{"name", "session"}, {"value", {{"v", "new"}}}}).ok);
    EXPECT_EQ(read_file(data / "session.json"), "{\"v\":\"new\"}");
    EXPECT_EQ(unsaved_stores_text(), std::nullopt);
    ::umount(data.c_str());
  } else {
    fs::permissions(data, fs::perms::owner_all);
  }
}

// The page sends a change once: a save the full disk refused is written
// again by the exit's flush once there is room, and only what still fails
// is told, with the error of that last try.
TEST_F(StoresTest, AFailedSaveIsWrittenAgainAtQuit) {
  auto data = dir / "small";
  fs::create_directory(data);
  if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
    GTEST_SKIP() << "no tmpfs may be mounted here: " << platform::os_error_text(errno);
  set_store_dir_for_tests(data);
  write_file(data / "settings.json", "{\"theme\":\"old\"}");
  // What fills the disk: the change no longer fits beside it.
  write_file(data / "filler", std::string(40000, 'f'));
  const Json changed = {{"theme", "new"}, {"notes", std::string(30000, 'n')}};
  auto saved = call("save_json", {{"name", "settings"}, {"value", changed}});
  EXPECT_FALSE(saved.ok);
  const std::string full = "Your settings couldn't be saved to " + (data / "settings.json.tmp").string() +
                           ": the disk is full";
  EXPECT_EQ(Json::parse(saved.json), full);

  // Still full at quit: told, with the error of the try at quit.
  EXPECT_EQ(unsaved_stores_text(), "Corvane couldn't save your changes:\n" + full);
  EXPECT_EQ(read_file(data / "settings.json"), "{\"theme\":\"old\"}");

  // Room again, and no new save from the page: the quit writes the change.
  fs::remove(data / "filler");
  EXPECT_EQ(unsaved_stores_text(), std::nullopt);
  EXPECT_EQ(Json::parse(read_file(data / "settings.json")), changed);
  EXPECT_EQ(call("load_json", {{"name", "settings"}}).json, changed.dump());
  ::umount2(data.c_str(), MNT_DETACH);
}

// Temporary files a killed process left are removed at the next start;
// what is no file of ours stays for the next save to report.
TEST_F(StoresTest, StaleTemporaryFilesAreRemovedAtStart) {
  write_file(dir / "session.json.tmp", "{\"half");
  write_file(dir / "settings.json.tmp", "");
  fs::create_directory(dir / "clipboard.json.tmp");
  write_file(dir / "notes.json.tmp", "not a store");
  remove_stale_store_files();
  EXPECT_FALSE(fs::exists(dir / "session.json.tmp"));
  EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
  EXPECT_TRUE(fs::is_directory(dir / "clipboard.json.tmp"));
  EXPECT_TRUE(fs::exists(dir / "notes.json.tmp"));
}

// A settings file the user cannot read is neither answered as empty nor
// replaced by the page's defaults. Root reads anything, so the check runs
// as an ordinary user then.
TEST_F(StoresTest, UnreadableSettingsAreLeftByteIdentical) {
  const std::string original = "{\n  \"theme\": \"mine\"\n}";
  auto path = dir / "settings.json";
  write_file(path, original);
  fs::permissions(path, fs::perms::none);
  // The store calls themselves: a forked child has no worker threads.
  auto attempt = [&]() -> std::string {
    auto loaded = load_store("settings");
    if (loaded) return "load answered a value";
    if (loaded.error() != "Your settings couldn't be read from " + path.string() + ": permission denied")
      return "load: " + loaded.error();
    if (save_store("settings", Json{{"theme", "default"}})) return "save answered ok";
    flush_store_writes();
    return "";
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(attempt(), "");
  } else {
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string failure = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? attempt() : "cannot drop root";
      (void)!::write(report[1], failure.data(), failure.size());
      _exit(0);
    }
    ::close(report[1]);
    std::string failure;
    char buf[512];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) failure.append(buf, static_cast<size_t>(n));
    ::close(report[0]);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(failure, "");
  }
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(path), original);
  EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
}

// Values nested deeper than any the page makes are refused before anything
// copies or writes them, and a stored file nested that deep is set aside.
// A value too large to keep is refused with its size before it is queued:
// the store keeps what it had, and nothing of it stays in memory to be
// written later.
TEST_F(StoresTest, ValuesBeyondTheSizeLimitAreRefused) {
  EXPECT_TRUE(call("save_json", {{"name", "clipboard"}, {"value", Json::array({"kept"})}}).ok);
  std::string big(64u << 20, 'x');
  auto saved = call_command("save_json", Json{{"name", "clipboard"}, {"value", Json::array({big})}});
  big.clear();
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->ok);
  EXPECT_EQ(Json::parse(saved->json),
            "the clipboard store's value is too large to save (67108868 bytes; at most 33554432)");
  EXPECT_EQ(unsaved_stores_text(), std::nullopt);
  EXPECT_EQ(read_file(dir / "clipboard.json"), "[\"kept\"]");
  EXPECT_EQ(call("load_json", {{"name", "clipboard"}}).json, "[\"kept\"]");
  // Sizes are counted over the whole value; below the limit it is saved.
  Json many = Json::array();
  for (int i = 0; i < 11; ++i) many.push_back(Json{{"text", std::string(3u << 20, 'y')}});
  saved = call_command("save_json", Json{{"name", "clipboard"}, {"value", many}});
  EXPECT_FALSE(saved->ok);
  EXPECT_EQ(Json::parse(saved->json),
            "the clipboard store's value is too large to save (34603141 bytes; at most 33554432)");
  many.erase(many.begin() + 1, many.end());
  EXPECT_TRUE(call("save_json", {{"name", "clipboard"}, {"value", many}}).ok);
  EXPECT_EQ(fs::file_size(dir / "clipboard.json"), (3u << 20) + 11 + 2);
}

TEST_F(StoresTest, DeeplyNestedValuesAreRefused) {
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Json payload = Json::parse("{\"name\":\"session\",\"value\":" + deep + "}");
  auto saved = call_command("save_json", std::move(payload));
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->ok);
  EXPECT_EQ(Json::parse(saved->json), "invalid args `value` for command `save_json`: nested deeper than 512 levels");
  flush_store_writes();
  EXPECT_FALSE(fs::exists(dir / "session.json"));

  std::string just_fits = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(call_command("save_json", Json::parse("{\"name\":\"session\",\"value\":" + just_fits + "}"))->ok);
  flush_store_writes();
  EXPECT_EQ(read_file(dir / "session.json"), just_fits);

  write_file(dir / "snippets.json", deep);
  EXPECT_EQ(call("load_json", {{"name", "snippets"}}).json, "null");
  EXPECT_EQ(corrupt_copies("snippets").size(), 1u);
}

}  // namespace
}  // namespace corvane
