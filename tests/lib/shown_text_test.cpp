#include <gtest/gtest.h>

#include <string>

#include "platform/unicode.h"

namespace corvane {
namespace {

TEST(ShownText, CutOnACharacterBoundary) {
  const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
  struct Case {
    std::string text;
    size_t max;
    std::string kept;
  } cases[] = {
      {"short", 10, "short"},
      {"exact", 5, "exact"},
      {"abcdef", 3, "abc"},
      {"ab" + e_acute, 3, "ab"},        // the cut would fall inside é
      {"ab" + e_acute, 4, "ab" + e_acute},
      {"a" + euro + "b", 3, "a"},
      {"a" + smile, 4, "a"},
      {smile + smile, 7, smile},
      {"", 0, ""},
      {"x", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::utf8_prefix(c.text, c.max), c.kept) << c.text << " " << c.max;
}

TEST(ShownText, A16MiBTitleIsCutToTheLimit) {
  std::string title(16 << 20, 'T');
  title.replace(platform::kShownTitleBytes - 1, 2, "\xC3\xA9");
  auto shown = platform::utf8_prefix(title, platform::kShownTitleBytes);
  EXPECT_EQ(shown.size(), platform::kShownTitleBytes - 1);
  EXPECT_EQ(shown, title.substr(0, platform::kShownTitleBytes - 1));
}

}  // namespace
}  // namespace corvane
