// What the page's terminal gets of a long OSC sequence: its first kOscLimit
// bytes of payload and every control byte, so that it ends where it would
// have and what follows is shown; OSC 1337 whole. However the output is
// split into batches.
#include <gtest/gtest.h>

#include <string>

#include "pty/osc_cut.h"
#include "pty/pump.h"

namespace corvane {
namespace {

// The bytes sent on for input, cut into batches at `at` (none: one batch).
std::string sent(const std::string& input, size_t at = std::string::npos) {
  OscCut cut;
  std::string out;
  for (std::string batch : {input.substr(0, std::min(at, input.size())), input.substr(std::min(at, input.size()))}) {
    cut.cut(batch);
    out += batch;
  }
  return out;
}

TEST(OscCut, KeepsTheStartOfALongPayloadAndEveryControl) {
  const std::string kept(kOscLimit - 2, 'x'), more(20000, 'x');
  std::string c2_payload;  // U+00A0..: 0xC2 0xA0, a lead byte that is no control
  for (int i = 0; i < 6000; ++i) c2_payload += "\xC2\xA0";
  struct Case {
    const char* what;
    std::string input, output;
  } cases[] = {
      {"a long title ended by BEL", "a\e]0;" + kept + more + "\ab", "a\e]0;" + kept + "\ab"},
      {"ended by ST", "\e]2;" + kept + more + "\e\\b", "\e]2;" + kept + "\e\\b"},
      {"a short one whole", "\e]0;title\a\e]7;file:///tmp\e\\", "\e]0;title\a\e]7;file:///tmp\e\\"},
      {"OSC 1337 whole", "\e]1337;File=inline=1:" + more + "\a", "\e]1337;File=inline=1:" + more + "\a"},
      {"ignored controls kept in place",
       "\e]0;" + kept +
           "ab\x01"
           "cd\x1f\a",
       "\e]0;" + kept + "\x01\x1f\a"},
      {"CAN ends it: what follows is shown", "\e]0;" + kept + more + "\x18hello", "\e]0;" + kept + "\x18hello"},
      {"SUB ends it", "\e]0;" + kept + more + "\x1ahello", "\e]0;" + kept + "\x1ahello"},
      {"an 8-bit ST ends it", "\e]0;" + kept + more + "\xC2\x9Chello", "\e]0;" + kept + "\xC2\x9Chello"},
      {"an 8-bit OSC opens one",
       "\xC2\x9D"
       "0;" +
           kept + more + "\a!",
       "\xC2\x9D"
       "0;" +
           kept + "\a!"},
      {"characters led by 0xC2 are payload", "\e]0;" + kept + c2_payload + "\a", "\e]0;" + kept + "\a"},
      {"an ESC ends it and may open the next", "\e]0;" + kept + more + "\e]0;t\a", "\e]0;" + kept + "\e]0;t\a"},
      {"a 0xC2 before a control is no character", "\e]0;" + kept + more + "\xC2\x07z", "\e]0;" + kept + "\x07z"},
      {"plain text and colours untouched", "\e[1;31mred\e[0m \xC2\xA9 caf\xC3\xA9\r\n",
       "\e[1;31mred\e[0m \xC2\xA9 caf\xC3\xA9\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sent(c.input), c.output);
    // Cut between any two bytes around the limit and the end.
    for (size_t at = 0; at < c.input.size();
         at += (at + 20 > kOscLimit && at < kOscLimit + 20) || at + 20 > c.input.size() ? 1 : 97)
      ASSERT_EQ(sent(c.input, at), c.output) << "split at " << at;
  }
}

}  // namespace
}  // namespace corvane
