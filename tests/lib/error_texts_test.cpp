// Errors say what went wrong in the user's terms, and say it at once: not
// git's usage text, not "git not available" for git that is there.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/commands.h"
#include "core/dispatcher.h"
#include "support/git_repo.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

TEST(ErrorTexts, SayWhatWentWrong) {
  register_all_commands();
  test::TempDir work;
  test::write_file(work / "notes.txt", "notes\n");
  const std::string long_path = "/" + std::string(1 << 20, 'a');
  const std::string long_editor(33u << 20, 'e');
  struct Case {
    const char* what;
    const char* command;
    Json args;
    std::string error;  // the whole text, or a part of it with `part`
    bool part = false;
  };
  const Case cases[] = {
      {"a 1 MiB path for git", "git_changes", Json{{"path", long_path}},
       "couldn't run git: a path or name given to it is too long (1048577 characters)"},
      {"secret scan of a folder that is no repository", "secret_scan", Json{{"path", work.path().string()}},
       "not a git repository", true},
      {"a 33 MiB editor name", "open_in_editor", Json{{"editor", long_editor}, {"file", (work / "notes.txt").string()}},
       "couldn't start the editor: its name is too long (34603008 characters)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = call_command(c.command, c.args);
    ASSERT_TRUE(a);
    ASSERT_FALSE(a->ok);
    auto text = Json::parse(a->json).get<std::string>();
    if (c.part) EXPECT_NE(text.find(c.error), std::string::npos) << text.substr(0, 300);
    else EXPECT_EQ(text, c.error) << text.substr(0, 300);
    EXPECT_EQ(text.find("usage:"), std::string::npos) << text.substr(0, 300);
    EXPECT_EQ(text.find("not available"), std::string::npos) << text.substr(0, 300);
  }
}

}  // namespace
}  // namespace corvane
