/*
 * Checks parse_osc against OSC payloads, and normalize_osc_path against candidate folders. The
 * parse helper feeds one payload, expects the parser to consume all of it and to yield at most one
 * event, so each case maps a payload to one expected event or to none. The cases cover titles with
 * control characters dropped and bad UTF-8 replaced, file URLs and OSC 9;9 folders, progress,
 * notifications, prompt marks with 32-bit exit codes, and agent states.
 */
#include "osc/osc.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace osc;

// Takes the payload by value because parse_osc consumes it; the empty check afterwards shows that
// nothing was left unread.
std::optional<OscEvent> parse(std::string payload) {
  std::vector<OscEvent> events;
  parse_osc(payload, events);
  EXPECT_TRUE(payload.empty());
  EXPECT_LE(events.size(), 1u);
  if (events.empty()) return std::nullopt;
  return events[0];
}

TEST(ParseOsc, Payloads) {
  struct Case {
    std::string payload;
    // std::nullopt means the payload must give no event at all, as for OSC 1, or a code written
    // with a leading zero or space.
    std::optional<OscEvent> event;
  } cases[] = {
      // titles
      {"0", Title{""}},
      {"0;", Title{""}},
      {"2;a;b", Title{"a;b"}},
      {"0;caf\xC3\xA9", Title{"caf\xC3\xA9"}},
      {"0;a\xFF"
       "b",
       Title{"a\xEF\xBF\xBD"
             "b"}},
      {"0;a\x01"
       "b\x7F"
       "c\xC2\x9B"
       "d\x1F",
       Title{"abcd"}},
      {"2;\x08\x0Btab\tbed", Title{"tabbed"}},
      {"1;x", std::nullopt},
      {"1337;x", std::nullopt},
      {"00;x", std::nullopt},
      {" 0;x", std::nullopt},
      // working folder as a URL
      {"7;file://host/home/me/src", Cwd{"/home/me/src"}},
      {"7;file:///home/my%20src", Cwd{"/home/my src"}},
      {"7;file:///a/%41%4", Cwd{"/a/A%4"}},
      {"7;file:///a/%zz%+5", Cwd{"/a/%zz%+5"}},
      {"7;file:///a/%C3%A9%FF", Cwd{"/a/\xC3\xA9\xEF\xBF\xBD"}},
      {"7;file://host", std::nullopt},
      {"7;FILE:///home/x", std::nullopt},
      {"7;/home/x", std::nullopt},
      // OSC 9: folder, progress, notification
      {"9;9;/home/me", Cwd{"/home/me"}},
      {"9;9;\"/home/me\" ", Cwd{"/home/me"}},
      {"9;9;\xC2\xA0/srv\xE3\x80\x80", Cwd{"/srv"}},
      {"9;9;relative/dir", Cwd{"relative/dir"}},
      {"9;9;", std::nullopt},
      {"9;9;   ", std::nullopt},
      {"9;4;1;50", Progress{1, 50}},
      {"9;4;3", Progress{3, 0}},
      {"9;4;x;300", Progress{0, 0}},
      {"9;4;+2;255;9", Progress{2, 255}},
      {"9;4;", Progress{0, 0}},
      {"9;4", std::nullopt},
      {"9;9", std::nullopt},
      {"9;Build finished", Notify{"", "Build finished"}},
      {"9;5", std::nullopt},
      {"9;", std::nullopt},
      {"9", std::nullopt},
      // prompt marks
      {"133;A", Prompt{"A", std::nullopt}},
      {"133;D;1", Prompt{"D", 1}},
      {"133;D;-2", Prompt{"D", -2}},
      {"133;D;x", Prompt{"D", std::nullopt}},
      {"133;D;2147483648", Prompt{"D", std::nullopt}},
      {"133;D;-2147483648", Prompt{"D", INT32_MIN}},
      {"133;\xC3\xA9xyz;+4;z", Prompt{"\xC3\xA9", 4}},
      {"133;", std::nullopt},
      {"133", std::nullopt},
      // notifications
      {"777;notify;Done;All passed; 3 skipped", Notify{"Done", "All passed; 3 skipped"}},
      {"777;notify", Notify{"", ""}},
      {"777;notify;T", Notify{"T", ""}},
      {"777;Notify;x", std::nullopt},
      // agent states
      {"7501;app=claude;state=working", AgentState{"working", "claude"}},
      {"7501;state=idle:app=codex", AgentState{"idle", "codex"}},
      {"7501;state=a=b", AgentState{"a=b", ""}},
      {"7501;State=x;junk;state=y", AgentState{"y", ""}},
      {"7501;app=x", std::nullopt},
      {"7501;state=a;state=", std::nullopt},
  };
  // On a mismatch the payload is printed, which is enough to tell which case failed.
  for (auto& c : cases) EXPECT_EQ(parse(c.payload), c.event) << c.payload;
}

// Only a leading slash makes a folder: home shorthand, relative paths, drive letters and the empty
// string all give nothing.
TEST(NormalizeOscPath, OnlyAbsolutePathsNameAFolder) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"/", "/"},          {"/home/me", "/home/me"},  {"/mnt/c/Users", "/mnt/c/Users"},
      {"~", std::nullopt}, {"home/me", std::nullopt}, {"C:/Users/me", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(normalize_osc_path(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane
