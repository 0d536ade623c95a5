#include "lib/stores.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/commands.h"
#include "lib/dispatcher.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class StoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_all_commands();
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

}  // namespace
}  // namespace corvane
