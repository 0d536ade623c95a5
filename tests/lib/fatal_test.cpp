/*
 * Tests the startup side: which profile names are accepted, where the data folder goes and with
 * what permissions, the one-time copy of a former folder, the startup error log, the short summary
 * of an error and the texts of the failure dialogs. Data-folder tests call compute_data_dir on
 * temporary bases and steer it through XDG_RUNTIME_DIR and TMPDIR.
 */
#include "fatal/fatal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "support/temp_dir.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

TEST(ProfileName, OnlyLettersDigitsAndHyphen) {
  struct Case {
    const char* value;
    std::optional<std::string> profile;
  } cases[] = {
      {nullptr, std::nullopt}, {"", std::nullopt},    {"a_b", std::nullopt},
      {"a b", std::nullopt},   {"a.b", std::nullopt}, {"caf\xc3\xa9", std::nullopt},
      {"Work-2", "Work-2"},    {"work", "work"},      {" work", std::nullopt},
  };
  // Only ASCII letters, digits and hyphens pass; any other character, even a leading space,
  // rejects the whole value instead of being trimmed, and unset or empty gives no profile.
  for (const auto& c : cases) EXPECT_EQ(profile_from_value(c.value), c.profile) << (c.value ? c.value : "(unset)");
}

TEST(DataDir, NamesFollowTheProfileAndFallBackToTemp) {
  test::TempDir base;
  // No profile gives base/Corvane, a profile gives base/Corvane-<profile>; the folder is created
  // owner-only (0700).
  EXPECT_EQ(compute_data_dir(base.path(), std::nullopt), base / "Corvane");
  EXPECT_EQ(compute_data_dir(base.path(), "Work-2"), base / "Corvane-Work-2");
  EXPECT_TRUE(fs::is_directory(base / "Corvane-Work-2"));
  EXPECT_EQ(fs::status(base / "Corvane").permissions() & fs::perms::all, fs::perms::owner_all);
}

// Without a home folder the data folder is private to this user, whatever
// someone else left at the usual temporary names.
TEST(DataDir, WithoutHomeAPrivateFolderIsUsed) {
  // symlink_status reads a link itself, so a planted link is not judged by its target.
  auto mode = [](const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; };
  test::TempDir run;
  {
    test::ScopedEnv r("XDG_RUNTIME_DIR", run.path().string());
    // With XDG_RUNTIME_DIR set the folder nests under a corvane folder there, both levels 0700.
    EXPECT_EQ(compute_data_dir(std::nullopt, std::nullopt), run / "corvane/Corvane");
    EXPECT_EQ(mode(run / "corvane"), fs::perms::owner_all);
    EXPECT_EQ(mode(run / "corvane/Corvane"), fs::perms::owner_all);
  }
  test::TempDir tmp, elsewhere;
  test::ScopedEnv r("XDG_RUNTIME_DIR", std::nullopt);
  test::ScopedEnv t("TMPDIR", tmp.path().string());
  // The usual fallback name in TMPDIR carries the effective user id.
  std::string usual = "corvane-" + std::to_string(::geteuid());
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a link at the usual name", [&] { fs::create_symlink(elsewhere.path(), tmp / usual); }},
      {"a folder others can enter",
       [&] {
         fs::create_directory(tmp / usual);
         fs::permissions(tmp / usual, fs::perms::all);
       }},
  };
  for (auto& c : cases) {
    // Each case starts with nothing at the usual name and removes the folder it got, so one case's
    // folder can't satisfy the next.
    fs::remove_all(tmp / usual);
    c.plant();
    fs::path dir = compute_data_dir(std::nullopt, std::nullopt);
    // The folder used must sit one level below TMPDIR but not at the planted name, be 0700, and
    // leave the link's target untouched.
    EXPECT_EQ(dir.parent_path().parent_path(), tmp.path()) << c.what;
    EXPECT_NE(dir.parent_path(), tmp / usual) << c.what;
    EXPECT_EQ(mode(dir.parent_path()), fs::perms::owner_all) << c.what;
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << c.what;
    fs::remove_all(dir.parent_path());
  }
}

TEST(DataDir, MigratesTheFormerFolderOnce) {
  test::TempDir base;
  write_file(base / "Pelsor/settings.json", "{\"a\":1}");
  write_file(base / "Pelsor/sub/WebView2/cache.bin", "x");
  write_file(base / "Pelsor/WebView2/big.bin", "x");
  write_file(base / "Pelsor/sub/keep.txt", "k");
  fs::create_symlink("..", base / "Pelsor/sub/loop");
  fs::create_symlink("/etc/passwd", base / "Pelsor/passwd-link");
  // The former folder is copied when the new one is absent, skipping every WebView2 folder at any
  // depth and leaving the source in place.
  auto dir = compute_data_dir(base.path(), std::nullopt);
  EXPECT_EQ(read_file(dir / "settings.json"), "{\"a\":1}");
  EXPECT_EQ(read_file(dir / "sub/keep.txt"), "k");
  EXPECT_FALSE(fs::exists(dir / "WebView2"));
  EXPECT_FALSE(fs::exists(dir / "sub/WebView2"));
  // Links are copied as links: the loop is not followed.
  EXPECT_TRUE(fs::is_symlink(dir / "sub/loop"));
  EXPECT_TRUE(fs::is_symlink(dir / "passwd-link"));
  EXPECT_TRUE(fs::exists(base / "Pelsor/settings.json"));

  // Present already: nothing more is copied.
  write_file(base / "Pelsor/newer.json", "{}");
  compute_data_dir(base.path(), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "newer.json"));

  // A profile migrates from its own former folder; a former plain file is ignored.
  write_file(base / "Pelsor-work/s.json", "1");
  EXPECT_EQ(read_file(compute_data_dir(base.path(), "work") / "s.json"), "1");
  write_file(base / "Pelsor-x", "file");
  EXPECT_TRUE(fs::is_empty(compute_data_dir(base.path(), "x")));
}

TEST(StartupLog, LineFormat) {
  EXPECT_EQ(startup_log_line(1700000000, "boom"), "[unix 1700000000] Corvane 0.2.5: boom\n");
  // A negative time prints as 0, newlines inside the message are kept, and one newline ends the
  // entry.
  EXPECT_EQ(startup_log_line(-5, "a\nb"), "[unix 0] Corvane 0.2.5: a\nb\n");
}

TEST(StartupLog, AppendsToTheDataFolder) {
  test::TempDir home;
  test::ScopedEnv x("XDG_CONFIG_HOME", home.path().string());
  test::ScopedEnv p("CORVANE_PROFILE", std::nullopt);
  test::FreshDataDir fresh;
  log_startup_error("first");
  // Each call appends, so both entries are found; without a profile the log sits in
  // XDG_CONFIG_HOME/Corvane.
  log_startup_error("panicked at src/x.cpp:1\nsecond");
  auto text = read_file(startup_log_path());
  EXPECT_NE(text.find("Corvane 0.2.5: first\n"), std::string::npos);
  EXPECT_NE(text.find("Corvane 0.2.5: panicked at src/x.cpp:1\nsecond\n"), std::string::npos);
  EXPECT_EQ(startup_log_path(), home / "Corvane/startup-error.log");
}

TEST(SummarizeError, Table) {
  std::string s300(300, 'e'), s220(220, 'f');
  std::string accents;
  for (int i = 0; i < 230; ++i) accents += "\xc3\xa9";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"panicked at src/main.cpp:10:5\nindex out of range", "index out of range"},
      {"panicked at nowhere", "panicked at nowhere"},
      {"boot: failed to create webview: no GL", "failed to create webview: no GL"},
      {"Failed to create WebView here", "Failed to create WebView here"},
      {"  \n spaced \t ", "spaced"},
      {s300, std::string(220, 'e') + "\u2026"},
      {s220, s220},
      {accents, accents.substr(0, 440) + "\u2026"},
  };
  // A panic line is dropped when a message follows it and kept when alone; the boot: prefix before
  // the webview failure is dropped; whitespace is trimmed. Length is capped at 220 characters plus
  // an ellipsis, counted in characters: 230 two-byte ones keep 440 bytes.
  for (const auto& c : cases) EXPECT_EQ(summarize_error(c.in), c.out) << c.in;
}

TEST(FailureBoxes, RoutingAndTexts) {
  // The match on webview ignores case.
  EXPECT_TRUE(is_display_engine_error("could not start WebView"));
  EXPECT_TRUE(is_display_engine_error("WEBVIEW gone"));
  EXPECT_FALSE(is_display_engine_error("no such file"));
  // The boolean marks a reset already tried: the first text offers the reset, the second says it
  // didn't help and adds the display-engine link.
  auto first = display_reset_text(kDisplayEngineHeading, "oops", false);
  EXPECT_TRUE(first.starts_with("Corvane's display engine (WebKitGTK) didn't start.\n\nThis is usually fixed"));
  EXPECT_NE(first.find("Reset it and restart Corvane now?\n\nDetails: oops\n\nFull report: "), std::string::npos);
  auto again = display_reset_text(kPageLoadHeading, "oops", true);
  EXPECT_NE(again.find("Resetting didn't help."), std::string::npos);
  EXPECT_NE(again.find(std::string(kDisplayEngineLink)), std::string::npos);
  EXPECT_TRUE(generic_failure_text("x").starts_with("If your antivirus blocked or removed a file"));
}

}  // namespace
}  // namespace corvane
