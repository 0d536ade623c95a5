#include <gtest/gtest.h>

#include <filesystem>

#include "catalog/quote.h"
#include "env/environment.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using test::TempDir;

TEST(PsQuote, DoublesSingleQuotesOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"it's", "it''s"},
      {"plain text", "plain text"},
      {"", ""},
      {"''", "''''"},
      {"C:\\Users\\it's\\x", "C:\\Users\\it''s\\x"},
      {"$(calc) `n \"q\"", "$(calc) `n \"q\""},
      // PowerShell ends a quoted string at the typographic quotes as well.
      {"a\u2019b", "a\u2019\u2019b"},
      {"\u2018\u201b", "\u2018\u2018\u201b\u201b"},
      {"\u201c", "\u201c"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps_quote(c.in), c.out) << c.in;
}

TEST(EncodePsCommand, Utf16LeBase64) {
  EXPECT_EQ(encode_ps_command(""), "");
  EXPECT_EQ(encode_ps_command("abc"), "YQBiAGMA");  // six bytes, no padding
  EXPECT_EQ(encode_ps_command("ab"), "YQBiAA==");   // four bytes, two pad characters
  EXPECT_EQ(encode_ps_command("\u00e9"), "6QA=");
  EXPECT_EQ(encode_ps_command("\U0001F600"), "PdgA3g==");  // a surrogate pair
  EXPECT_EQ(encode_ps_command("x\xff"), "eAD9/w==");       // invalid byte → U+FFFD
}

// Texts meant to break out of a quoted word.
const std::vector<std::string>& hostile_texts() {
  static const std::vector<std::string> texts = {
      "",
      "plain",
      "it's",
      "'",
      "''",
      "$(touch pwned)",
      "`touch pwned`",
      "'; touch pwned; '",
      "'$(touch pwned)'",
      "a\nb\ntouch pwned",
      "$HOME ${HOME} $((1+1))",
      "back\\slash\\'",
      "\"double\" \\\"",
      "!! !$ ~ * ? [a] {a,b} & | ; < > #",
      "tab\there",
      "caf\u00e9 \u2019",
      "-n",
  };
  return texts;
}

std::string run_shell(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  platform::ProcessOptions o;
  o.argv = argv;
  o.cwd = cwd;
  o.timeout = std::chrono::seconds(20);
  auto r = platform::run_process(o);
  EXPECT_TRUE(r.has_value());
  if (!r) return {};
  EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
  return r->out;
}

TEST(ShQuote, Forms) {
  EXPECT_EQ(sh_quote(""), "''");
  EXPECT_EQ(sh_quote("a b"), "'a b'");
  EXPECT_EQ(sh_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(fish_quote("it's \\"), "'it\\'s \\\\'");
}

// All texts as quoted words of one printf, each read back with a NUL after it.
std::vector<std::string> read_back(const std::vector<std::string>& argv_head, std::string (*quote)(std::string_view),
                                   const std::filesystem::path& cwd) {
  std::string script = "printf '%s\\000'";
  for (const auto& text : hostile_texts()) script += " " + quote(text);
  auto argv = argv_head;
  argv.push_back(script);
  std::string out = run_shell(argv, cwd);
  std::vector<std::string> texts;
  size_t start = 0;
  for (size_t nul; (nul = out.find('\0', start)) != std::string::npos; start = nul + 1)
    texts.push_back(out.substr(start, nul - start));
  return texts;
}

// Each shell reads the quoted words back as the same texts, and nothing in
// them runs.
TEST(ShQuote, HostileTextsStayTextInEveryShell) {
  for (const char* shell : {"sh", "bash", "zsh"}) {
    auto program = platform::resolve_program(shell, std::nullopt);
    ASSERT_TRUE(program) << shell;
    TempDir dir;
    EXPECT_EQ(read_back({program->string(), "-c"}, sh_quote, dir.path()), hostile_texts()) << shell;
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned")) << shell;
  }
}

TEST(FishQuote, HostileTextsStayText) {
  auto fish = platform::resolve_program("fish", std::nullopt);
  ASSERT_TRUE(fish);
  TempDir dir;
  test::ScopedEnv home("HOME", dir.path().string());
  EXPECT_EQ(read_back({fish->string(), "--no-config", "-c"}, fish_quote, dir.path()), hostile_texts());
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

}  // namespace
}  // namespace corvane
