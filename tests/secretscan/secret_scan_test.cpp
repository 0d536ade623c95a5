#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "app/commands.h"
#include "core/dispatcher.h"
#include "platform/process.h"
#include "secretscan/secret_scan.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using test::TempDir;
using test::write_file;

std::string rep(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Test fixtures assembled at run time so that no whole credential sits in the source.
const std::string kGithub = "gh" + std::string("p_") + "A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8";  // 40
const std::string kRsaBegin = "-----BEGIN RSA " + std::string("PRIVATE KEY-----");

void git(const std::filesystem::path& dir, std::vector<std::string> args) {
  platform::ProcessOptions o;
  o.argv = {"git", "-C", dir.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  auto r = platform::run_process(o);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->exit_code, 0) << r->err;
}

struct Repo {
  TempDir dir;
  explicit Repo(bool commit = true) {
    git(dir.path(), {"init", "-q", "-b", "main"});
    git(dir.path(), {"config", "user.email", "t@example.invalid"});
    git(dir.path(), {"config", "user.name", "T"});
    if (commit) {
      write_file(dir / "base.txt", "one\ntwo\nthree\n");
      git(dir.path(), {"add", "."});
      git(dir.path(), {"commit", "-qm", "base"});
    }
  }
  std::string path() const { return dir.path().string(); }
};

TEST(MaskSecret, Lengths) {
  EXPECT_EQ(mask_secret(kGithub), kGithub.substr(0, 8) + "\u2026" + kGithub.substr(36));
  EXPECT_EQ(mask_secret("abcdefghijkl"), "\u2026");                      // 12
  EXPECT_EQ(mask_secret("abcdefghijklm"), "abcd\u2026jklm");             // 13: ⌊13/3⌋ = 4
  EXPECT_EQ(mask_secret(rep("\u00e9", 15)), rep("\u00e9", 5) + "\u2026" + rep("\u00e9", 4));  // counts characters
}

struct RuleCase {
  const char* why;
  std::string line;
  std::optional<std::string> preview;
};

TEST(MatchSecretRules, Table) {
  const std::string v16 = "Zq7Wm2Kd9Lp4Xr8T";
  const RuleCase cases[] = {
      {"github classic token", "token = " + kGithub, mask_secret(kGithub)},
      {"embedded in a word", "abc" + kGithub + "xyz", mask_secret(kGithub + "xyz")},
      {"rsa begin line unmasked", kRsaBegin, kRsaBegin},
      {"key body", "MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun", std::nullopt},
      {"api_key assignment", "api_key = \"" + v16 + "\"", mask_secret(v16)},
      {"value of 12", "password: '" + v16.substr(0, 12) + "'", "\u2026"},
      {"changeme", "password=\"changeme12345678\"", std::nullopt},
      {"env reference", "secret: \"${SECRET_VALUE_X}\"", std::nullopt},
      {"xxx", "token=\"abxxxcdefghijk\"", std::nullopt},
      {"angle bracket", "token=\"<fill-me-in-here>\"", std::nullopt},
      {"your", "api-key='YourKeyGoesHere1'", std::nullopt},
      {"one character repeated", "password=\"aaaaaaaaaaaaaaaa\"", std::nullopt},
      {"unquoted", "API_KEY=" + v16, std::nullopt},
      {"underscore before the key word", "DB_PASSWORD=\"" + v16 + "\"", std::nullopt},
      {"hyphen before the key word", "db-password=\"" + v16 + "\"", mask_secret(v16)},
      {"quoted key, mixed quotes", "\"client_secret\" : \"" + v16 + "'", mask_secret(v16)},
      {"placeholder first, real second", "token=\"your-token-here\" password=\"" + v16 + "\"", std::nullopt},
      {"both patterns: key pattern wins", "token=\"" + kGithub + "\"", mask_secret(kGithub)},
      {"aws key id ends after 16", "AKIA" + std::string("ABCDEFGHIJKLMNOP") + "QRS",
       mask_secret("AKIAABCDEFGHIJKLMNOP")},
      {"nothing", "int main() { return 0; }", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(match_secret_rules(c.line), c.preview) << c.why;
}

// One long line of token-like text: every shape is still found, in time
// linear in the line's length.
TEST(MatchSecretRules, LongTokenLikeLines) {
  const std::string jwt = "eyJ" + std::string("hbGciOiJIUzI1NiJ9") + ".eyJ" + "zdWIiOiIxMjM0In0" + "." +
                          "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
  const std::string run = rep("eyJhbGciOiJIUzI1NiJ9-", 20000);  // 420 KB of one token-like run
  const RuleCase cases[] = {
      {"nothing in the run", run, std::nullopt},
      {"a token after the run", run + " " + kGithub, mask_secret(kGithub)},
      {"a token inside the run", run + kGithub, mask_secret(kGithub)},
      {"a web token after the run", run + " " + jwt, mask_secret(jwt)},
      {"the run continues into a web token", run + jwt, mask_secret(run + jwt)},
      {"assignments without a closing quote", rep("token='abcdefghijklmnop ", 20000), std::nullopt},
      {"one quoted value", rep("token=", 20000) + "'" + std::string(300000, 'k') + "q'",
       mask_secret(std::string(300000, 'k') + "q")},
  };
  for (const auto& c : cases) EXPECT_EQ(match_secret_rules(c.line), c.preview) << c.why;
}

TEST(SecretScan, AddedLinesWithHunkNumbers) {
  Repo repo;
  write_file(repo.dir / "base.txt", "one\ntwo\nthree\n" + rep("filler\n", 8) + "a\n" + kGithub + "\nc\n");
  write_file(repo.dir / "gone.txt", "x\n");
  git(repo.dir.path(), {"add", "gone.txt"});
  git(repo.dir.path(), {"commit", "-qm", "gone"});
  std::filesystem::remove(repo.dir / "gone.txt");
  auto f = scan_secrets(repo.path());
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->size(), 1u);
  EXPECT_EQ((*f)[0].file, "base.txt");
  EXPECT_EQ((*f)[0].line, 13u);
  EXPECT_EQ((*f)[0].preview, mask_secret(kGithub));
}

TEST(SecretScan, HunkHeadersRestartNumbering) {
  Repo repo;
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += "line" + std::to_string(i) + "\n";
  write_file(repo.dir / "f.txt", lines);
  git(repo.dir.path(), {"add", "."});
  git(repo.dir.path(), {"commit", "-qm", "f"});
  std::string changed;
  for (int i = 1; i <= 30; ++i) {
    if (i == 12) changed += "password=\"Aa1Bb2Cc3Dd4Ee\"\n" + std::string("x\n") + "token=\"Ff5Gg6Hh7Ii8Jj\"\n";
    else if (i == 25) changed += "api_key=\"Kk9Ll0Mm1Nn2Oo\"\n";
    else changed += "line" + std::to_string(i) + "\n";
  }
  write_file(repo.dir / "f.txt", changed);
  auto f = scan_secrets(repo.path());
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->size(), 3u);
  EXPECT_EQ((*f)[0].line, 12u);
  EXPECT_EQ((*f)[1].line, 14u);
  EXPECT_EQ((*f)[2].line, 27u);
}

// Settings of the user change how git prints a diff, never the numbers read
// from it.
TEST(SecretScan, UserDiffSettingsDoNotMoveLineNumbers) {
  Repo repo;
  std::string lines;
  for (int i = 1; i <= 40; ++i) lines += i % 7 == 0 ? "\n" : "line" + std::to_string(i) + "\n";
  write_file(repo.dir / "a b.txt", lines);
  git(repo.dir.path(), {"add", "."});
  git(repo.dir.path(), {"commit", "-qm", "f"});
  std::string changed;
  for (int i = 1; i <= 40; ++i) {
    if (i == 5 || i == 9 || i == 16 || i == 30) changed += "password=\"Aa1Bb2Cc3Dd4Ee" + std::to_string(i) + "\"\n";
    else changed += i % 7 == 0 ? "\n" : "line" + std::to_string(i) + "\n";
  }
  write_file(repo.dir / "a b.txt", changed);
  auto plain = scan_secrets(repo.path());
  ASSERT_TRUE(plain) << plain.error();
  std::vector<std::pair<std::string, uint32_t>> want = {
      {"a b.txt", 5}, {"a b.txt", 9}, {"a b.txt", 16}, {"a b.txt", 30}};
  auto got = [](const std::vector<SecretFinding>& f) {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (const auto& x : f) out.emplace_back(x.file, x.line);
    return out;
  };
  EXPECT_EQ(got(*plain), want);
  const std::vector<std::pair<const char*, const char*>> settings = {
      {"diff.interHunkContext", "5"}, {"diff.context", "10"},          {"diff.suppressBlankEmpty", "true"},
      {"diff.noprefix", "true"},      {"diff.mnemonicPrefix", "true"}, {"color.ui", "always"}};
  for (const auto& [name, value] : settings) git(repo.dir.path(), {"config", name, value});
  auto tuned = scan_secrets(repo.path());
  ASSERT_TRUE(tuned) << tuned.error();
  EXPECT_EQ(got(*tuned), want);
}

// A space opened at a folder inside the repository: that folder's changes
// and untracked files, named from the top level, and nothing else.
TEST(SecretScan, SubFolderFindsExactlyItsOwnSecrets) {
  Repo repo;
  write_file(repo.dir / "sub/t.txt", "x\n");
  write_file(repo.dir / "other/t.txt", "x\n");
  git(repo.dir.path(), {"add", "."});
  git(repo.dir.path(), {"commit", "-qm", "t"});
  write_file(repo.dir / "sub/t.txt", "x\n" + kGithub + "\n");
  write_file(repo.dir / "other/t.txt", "x\n" + kGithub + "\n");
  write_file(repo.dir / "sub/deeper/new.txt", "a\nb\n" + kRsaBegin + "\n");
  write_file(repo.dir / "other/new.txt", kGithub + "\n");
  // Same name at the top level: a scan must not read it for sub's file.
  write_file(repo.dir / "deeper/new.txt", kGithub + "\n");
  auto f = scan_secrets((repo.dir / "sub").string());
  ASSERT_TRUE(f) << f.error();
  std::vector<std::tuple<std::string, uint32_t, std::string>> got;
  for (const auto& x : *f) got.emplace_back(x.file, x.line, x.preview);
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, uint32_t, std::string>>{{"sub/t.txt", 2, mask_secret(kGithub)},
                                                                              {"sub/deeper/new.txt", 3, kRsaBegin}}));
}

TEST(SecretScan, UntrackedFilesAndTheirLimits) {
  Repo repo;
  write_file(repo.dir / ".gitignore", "ignored.txt\n");
  write_file(repo.dir / "ignored.txt", kGithub + "\n");
  write_file(repo.dir / "notes.txt", "hello\n" + kRsaBegin + "\nMIIE\n");
  std::string big = rep("x", 2 << 20) + "\n" + kGithub + "\n";
  write_file(repo.dir / "big.txt", big);
  std::string nul_early(8000, 'a');
  nul_early += '\0';
  write_file(repo.dir / "binary.dat", nul_early + "\n" + kGithub + "\n");
  std::string nul_late(9000, 'a');
  nul_late += '\0';
  write_file(repo.dir / "late.dat", nul_late + "\n" + kGithub + "\n");
  auto f = scan_secrets(repo.path());
  ASSERT_TRUE(f) << f.error();
  std::vector<std::pair<std::string, uint32_t>> got;
  for (auto& x : *f) got.emplace_back(x.file, x.line);
  std::sort(got.begin(), got.end());
  std::vector<std::pair<std::string, uint32_t>> want = {{".gitignore", 0}, {"late.dat", 2}, {"notes.txt", 2}};
  want.erase(want.begin());  // .gitignore holds nothing
  EXPECT_EQ(got, want);
}

TEST(SecretScan, RepositoryWithoutCommits) {
  Repo repo(false);
  write_file(repo.dir / "staged.txt", "ok\n");
  git(repo.dir.path(), {"add", "staged.txt"});
  write_file(repo.dir / "staged.txt", "ok\n" + kGithub + "\n");
  auto f = scan_secrets(repo.path());
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->size(), 1u);
  EXPECT_EQ((*f)[0].file, "staged.txt");
  EXPECT_EQ((*f)[0].line, 2u);
}

TEST(SecretScan, FindingLimitSkipsUntracked) {
  Repo repo;
  std::string many;
  for (int i = 0; i < 25; ++i) many += "password=\"Secret" + std::to_string(1000000 + i) + "Xy\"\n";
  write_file(repo.dir / "base.txt", many);
  write_file(repo.dir / "untracked.txt", kGithub + "\n");
  auto f = scan_secrets(repo.path());
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->size(), kMaxSecretFindings);
  for (auto& x : *f) EXPECT_EQ(x.file, "base.txt");
  EXPECT_EQ(f->back().line, 20u);
}

TEST(SecretScan, NotARepository) {
  TempDir dir;
  ASSERT_TRUE(install_commands());
  auto a = call_command("secret_scan", Json{{"path", dir.path().string()}});
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  // git's own words for it, not git diff's usage text.
  EXPECT_NE(a->json.find("not a git repository"), std::string::npos) << a->json;
  EXPECT_EQ(a->json.find("usage"), std::string::npos) << a->json;
}

TEST(SecretScan, CommandAnswersRecords) {
  Repo repo;
  write_file(repo.dir / "new.txt", kGithub + "\n");
  ASSERT_TRUE(install_commands());
  auto a = call_command("secret_scan", Json{{"path", repo.path()}});
  ASSERT_TRUE(a && a->ok) << (a ? a->json : "");
  EXPECT_EQ(a->json, OJson::array({OJson{{"file", "new.txt"}, {"line", 1}, {"preview", mask_secret(kGithub)}}}).dump());
}

}  // namespace
}  // namespace corvane
