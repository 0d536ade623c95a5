/*
 * Tests host information: the build number read from Windows version output, the git version text,
 * and the path_exists, app_info, diagnostics, home_dir and os_build commands called through the
 * dispatcher with environment variables set per test.
 */
#include "host/host_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/commands.h"
#include "core/dispatcher.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;

TEST(HostInfo, WindowsBuildParsing) {
  struct Case {
    const char* out;
    uint32_t build;
  } cases[] = {
      {"\r\nMicrosoft Windows [Version 10.0.22631.4890]\r\n", 22631},
      {"Microsoft Windows [Version 10.0.26100]", 26100},
      {"Microsoft Windows [Version 6.1.7601]", 0},
      {"[Version 10.0.12345678901.1]", 0},
      {"[Version 10.0.+42.1]", 42},
      {"[Version 10.0.-4.1]", 0},
      {"[Version 10.0.]", 0},
      {"10.0.77 10.0.88", 0},
      {"10.0.77]10.0.88", 77},
  };
  // Only a number after 10.0. counts, and it must end at a dot or ]; a leading + is accepted,
  // while a minus sign, a missing number or a value past 32 bits gives 0.
  for (const auto& c : cases) EXPECT_EQ(parse_windows_build(c.out), c.build) << c.out;
}

TEST(HostInfo, GitVersionText) {
  EXPECT_EQ(strip_git_version("git version 2.45.1.windows.1\n"), "2.45.1.windows.1");
  // Repeated git version prefixes are all removed; blank output gives an empty text.
  EXPECT_EQ(strip_git_version("git version git version 2.1"), "2.1");
  EXPECT_EQ(strip_git_version("  \n"), "");
}

class HostCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(install_commands()); }
  // A command that isn't found fails the test and yields an empty failed Answer, so the caller
  // still has something to read.
  Answer call(const char* name, const Json& payload = Json::object()) {
    auto a = call_command(name, payload);
    EXPECT_TRUE(a) << name;
    return a.value_or(Answer{false, ""});
  }
};

TEST_F(HostCommands, PathExists) {
  test::TempDir d;
  fs::create_symlink(d / "gone", d / "broken");
  EXPECT_EQ(call("path_exists", {{"path", ""}}).json, "false");
  EXPECT_EQ(call("path_exists", {{"path", d.path().string()}}).json, "true");
  // A link to nothing counts as absent, so links are followed.
  EXPECT_EQ(call("path_exists", {{"path", (d / "broken").string()}}).json, "false");
  // Asked for a folder: a file or a FIFO is none, a link to a folder is one.
  test::write_file(d / "file", "x");
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
  fs::create_directory_symlink(d.path(), d / "link");
  // The empty name joins to the folder itself with a trailing slash; without folder every entry
  // exists.
  for (auto [name, folder] :
       std::vector<std::pair<std::string, bool>>{{"file", false}, {"fifo", false}, {"link", true}, {"", true}}) {
    EXPECT_EQ(call("path_exists", {{"path", (d / name).string()}, {"folder", true}}).json, folder ? "true" : "false")
        << name;
    EXPECT_EQ(call("path_exists", {{"path", (d / name).string()}}).json, "true") << name;
  }
  // A wrong argument type comes back as an error string naming the argument, the command and the
  // expected type.
  EXPECT_EQ(Json::parse(call("path_exists", {{"path", 3}}).json),
            "invalid args `path` for command `path_exists`: invalid type: integer `3`, expected a string");
}

TEST_F(HostCommands, AppInfoAndDiagnosticsWithProfile) {
  test::TempDir home;
  test::ScopedEnv x("XDG_CONFIG_HOME", home.path().string());
  test::ScopedEnv p("CORVANE_PROFILE", "work");
  test::FreshDataDir fresh;
  auto info = Json::parse(call("app_info").json);
  // nlohmann::json sorts keys, so equality is checked on the parsed form, and the next check reads
  // the raw text to see version first.
  EXPECT_EQ(info.dump(), Json::parse(R"({"version":"0.2.5","configDir":")" + (home / "Corvane-work").string() +
                                     R"(","profile":"work","isRelease":true})")
                             .dump());
  EXPECT_EQ(call("app_info").json.substr(0, 11), R"({"version":)");
  auto d = call("diagnostics");
  ASSERT_TRUE(d.ok);
  // ordered_json keeps keys in the order written, so the key list checks the answer's own order.
  auto diag = nlohmann::ordered_json::parse(d.json);
  std::vector<std::string> keys;
  for (auto& [k, v] : diag.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"git", "conptyBundled", "webview", "configDir", "configWritable", "pty",
                                            "sandbox", "keyring", "clipboard", "notifications"}));
  EXPECT_EQ(diag["pty"], true);
  EXPECT_TRUE(diag["sandbox"].is_null());
  EXPECT_TRUE(diag["git"].is_string());
  EXPECT_EQ(diag["configWritable"], true);
  // The writability probe leaves no test file behind.
  EXPECT_FALSE(fs::exists(home / "Corvane-work/.write-test"));
}

// git missing from PATH, and a data folder that cannot hold files (a plain
// file stands in its place, which stops root as well).
TEST_F(HostCommands, DiagnosticsWithoutGitOrWritableFolder) {
  test::TempDir home;
  test::ScopedEnv x("XDG_CONFIG_HOME", home.path().string());
  test::ScopedEnv path("PATH", home.path().string());
  test::FreshDataDir fresh;
  // PATH holds only the home folder, so git isn't found; a file where the data folder should be
  // makes it unwritable, yet configDir still names it.
  test::write_file(home / "Corvane", "not a folder");
  auto diag = Json::parse(call("diagnostics").json);
  EXPECT_TRUE(diag["git"].is_null());
  EXPECT_EQ(diag["configWritable"], false);
  EXPECT_EQ(diag["configDir"], (home / "Corvane").string());
}

// Without a session bus or a display: no keyring, no notifications, no
// clipboard; the probes answer false instead of failing.
TEST_F(HostCommands, DiagnosticsWithoutDesktopServices) {
  test::TempDir home;
  test::ScopedEnv x("XDG_CONFIG_HOME", home.path().string());
  // The bus address points at a socket that doesn't exist, and an empty DISPLAY gives no display.
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string());
  test::ScopedEnv display("DISPLAY", "");
  auto diag = Json::parse(call("diagnostics").json);
  EXPECT_EQ(diag["keyring"], false);
  EXPECT_EQ(diag["notifications"], false);
  EXPECT_EQ(diag["clipboard"], false);
  EXPECT_EQ(diag["pty"], true);
}

TEST_F(HostCommands, HomeDirAndOsBuild) {
  test::ScopedEnv h("HOME", "/home/someone");
  EXPECT_EQ(call("home_dir").json, "\"/home/someone\"");
  // os_build answers 0 on this host.
  EXPECT_EQ(call("os_build").json, "0");
}

}  // namespace
}  // namespace corvane
