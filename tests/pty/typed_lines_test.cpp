// The lines a user sends to a pane, followed from the bytes the page writes
// (as xterm.js sends keys and pastes), kept as keys only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/agent_sessions.h"
#include "pty/typed_lines.h"

namespace corvane {
namespace {

TEST(TypedLines, PromptKeys) {
  EXPECT_EQ(prompt_key("  fix the bug \r\n"), prompt_key("fix the bug"));
  EXPECT_EQ(prompt_key("one\r\ntwo\rthree"), prompt_key("one\ntwo\nthree"));
  EXPECT_NE(prompt_key("fix the bug"), prompt_key("fix the bugs"));
  EXPECT_EQ(prompt_key("ok"), std::nullopt) << "too short to tell anything";
  EXPECT_EQ(prompt_key(" \t\n "), std::nullopt);
  EXPECT_NE(prompt_key("éé!"), std::nullopt) << "three characters, in five bytes";
  EXPECT_EQ(prompt_key("é!"), std::nullopt);
}

TEST(TypedLines, TheLinesSentAsALineEditorSeesThem) {
  auto key = [](const char* text) { return *prompt_key(text); };
  struct Case {
    const char* what;
    std::vector<std::string> writes;
    std::vector<uint64_t> keys;
  } cases[] = {
      {"typed and sent", {"hello world\r"}, {key("hello world")}},
      {"sent in pieces, as keys come", {"hel", "lo w", "orld", "\r"}, {key("hello world")}},
      {"a typo rubbed out", {"hellp\x7fo world\r"}, {key("hello world")}},
      {"a character of several bytes rubbed out",
       {"caf\xc3\xa9\x7f\x7f\x66\xc3\xa9 au lait\r"},
       {key("caf\xc3\xa9 au lait")}},
      {"Ctrl+U and Ctrl+C drop what was typed",
       {"junk\x15hello world\r", "more junk\x03", "next one\r"},
       {key("hello world"), key("next one")}},
      {"the cursor moved: not known", {"hello\x1b[D world\r"}, {}},
      {"a line recalled from the history: not known", {"\x1b[A\r"}, {}},
      {"completed with Tab: not known", {"fix @sr\tc\r"}, {}},
      {"Alt with a key, or Escape: not known",
       {"\x1b"
        "bword here\r"},
       {}},
      {"cursor keys in the application mode", {"abc\x1bOD\x1bOCdef\r"}, {}},
      {"a paste, its line ends kept",
       {"\x1b[200~line one\r\nline two\rthree\x1b[201~\r"},
       {key("line one\nline two\nthree")}},
      {"a paste within typing, its marks split across writes",
       {"see \x1b", "[200~a.txt\x1b[2", "01~ now\r"},
       {key("see a.txt now")}},
      {"an escape inside a paste is the paste's", {"\x1b[200~x\x1b[31my\x1b[201~\r"}, {key("x\x1b[31my")}},
      {"the terminal's reports and focus marks edit nothing",
       {"hel\x1b[I\x1b]11;rgb:0000/0000/0000\x1b\\lo\x1b[12;5R\x1b[?1;2c\x1b]10;x\x07 world\r"},
       {key("hello world")}},
      {"a mouse click in the oldest form, its three bytes of any value", {"ab\x1b[M !!c de\r"}, {key("abc de")}},
      {"a new line within the prompt (Ctrl+J)", {"first\nsecond\r"}, {key("first\nsecond")}},
      {"too short to count, and empty lines", {"ok\r", "\r", "   \r"}, {}},
      {"a spoilt line does not spoil the next", {"\x1b[Dx\r", "clean one\r"}, {key("clean one")}},
  };
  for (const auto& c : cases) {
    TypedLines lines;
    for (const auto& w : c.writes) lines.feed(w);
    EXPECT_EQ(lines.keys(), c.keys) << c.what;
  }
}

TEST(TypedLines, KeepsTheLatestLines) {
  TypedLines lines;
  for (size_t i = 0; i < TypedLines::kMaxLines + 5; ++i) lines.feed("line number " + std::to_string(i) + "\r");
  auto keys = lines.keys();
  ASSERT_EQ(keys.size(), TypedLines::kMaxLines);
  EXPECT_EQ(keys.front(), *prompt_key("line number 5"));
  EXPECT_EQ(keys.back(), *prompt_key("line number " + std::to_string(TypedLines::kMaxLines + 4)));
}

// A line sent to two panes tells neither apart, also once one has closed.
TEST(TypedLines, ALineSentElsewhere) {
  const std::string tag = std::to_string(reinterpret_cast<uintptr_t>(&tag));
  auto a = new_typed_lines();
  auto b = new_typed_lines();
  a->feed("alpha " + tag + "\r");
  b->feed("beta " + tag + "\r");
  b->feed("both " + tag + "\r");
  a->feed("both " + tag + "\r");
  auto alpha = *prompt_key("alpha " + tag), beta = *prompt_key("beta " + tag), both = *prompt_key("both " + tag);
  EXPECT_FALSE(typed_elsewhere(alpha, a.get()));
  EXPECT_TRUE(typed_elsewhere(alpha, b.get()));
  EXPECT_TRUE(typed_elsewhere(both, a.get()));
  EXPECT_TRUE(typed_elsewhere(both, b.get()));
  b.reset();
  EXPECT_TRUE(typed_elsewhere(beta, a.get())) << "a pane that has closed";
  EXPECT_FALSE(typed_elsewhere(*prompt_key("never sent " + tag), nullptr));
}

}  // namespace
}  // namespace corvane
