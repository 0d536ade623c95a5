#include "explorer/launch_request.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using Args = std::vector<std::string>;

TEST(LaunchRequest, ParseTable) {
  struct Case {
    Args args;
    std::optional<std::string> fallback;
    const char* json;  // "none" when no request
  } cases[] = {
      {{"corvane"}, std::nullopt, "none"},
      {{"corvane", "--open", "/w/proj/."}, std::nullopt, R"({"cwd":"/w/proj","agent":null})"},
      {{"corvane", "--open", "C:\\Work\\."}, std::nullopt, R"({"cwd":"C:\\Work","agent":null})"},
      {{"corvane", "--open", "D:\\."}, std::nullopt, R"({"cwd":"D:\\","agent":null})"},
      {{"corvane", "--open", "D:"}, std::nullopt, R"({"cwd":"D:\\","agent":null})"},
      {{"corvane", "--open", "/."}, std::nullopt, R"({"cwd":"/","agent":null})"},
      {{"corvane", "--open", " \"/a b\" "}, std::nullopt, R"({"cwd":"/a b","agent":null})"},
      {{"corvane", "--open", "\\."}, std::nullopt, R"({"cwd":"","agent":null})"},
      {{"corvane", "--agent", "claude"}, "/e/proj", R"({"cwd":"/e/proj","agent":"claude"})"},
      {{"corvane", "--agent", "claude"}, std::nullopt, R"({"cwd":null,"agent":"claude"})"},
      {{"corvane", "--open"}, "/second", R"({"cwd":"/second","agent":null})"},
      {{"corvane", "--open", "A", "--open", "B"}, std::nullopt, R"({"cwd":"B","agent":null})"},
      {{"corvane", "--open", "A", "--open"}, "/fb", R"({"cwd":"/fb","agent":null})"},
      {{"corvane", "--open", "--agent", "x"}, std::nullopt, R"({"cwd":"--agent","agent":null})"},
      {{"corvane", "--Open", "/a", "--open=/b", "--agent=x"}, std::nullopt, "none"},
      {{"corvane", "--agent"}, std::nullopt, R"({"cwd":null,"agent":null})"},
  };
  for (const auto& c : cases) {
    auto r = parse_launch_request(c.args, c.fallback);
    std::string got = r ? launch_request_json(*r).dump() : "none";
    EXPECT_EQ(got, c.json) << ::testing::PrintToString(c.args);
  }
}

// A relative folder is the launching process's: "." from /w/a is /w/a, in the
// first instance (no fallback) and in a handed-over one (fallback = base).
TEST(LaunchRequest, RelativeFoldersFromTheLaunchingFolder) {
  struct Case {
    Args args;
    std::optional<std::string> fallback, base;
    const char* json;
  } cases[] = {
      {{"corvane", "--open", "."}, std::nullopt, "/w/a", R"({"cwd":"/w/a","agent":null})"},
      {{"corvane", "--open", "./"}, "/w/a", "/w/a", R"({"cwd":"/w/a","agent":null})"},
      {{"corvane", "--open", "../x"}, "/w/a", "/w/a", R"({"cwd":"/w/x","agent":null})"},
      {{"corvane", "--open", "sub/./deeper/.."}, std::nullopt, "/w/a", R"({"cwd":"/w/a/sub","agent":null})"},
      {{"corvane", "--open", "\"..\""}, std::nullopt, "/w/a", R"({"cwd":"/w","agent":null})"},
      {{"corvane", "--open", "/abs/."}, std::nullopt, "/w/a", R"({"cwd":"/abs","agent":null})"},
      {{"corvane", "--open", "../../.."}, std::nullopt, "/w/a", R"({"cwd":"/","agent":null})"},
      {{"corvane", "--open", "."}, std::nullopt, std::nullopt, R"({"cwd":".","agent":null})"},
      {{"corvane", "--agent", "claude"}, "/w/a", "/w/a", R"({"cwd":"/w/a","agent":"claude"})"},
  };
  for (const auto& c : cases) {
    auto r = parse_launch_request(c.args, c.fallback, c.base);
    std::string got = r ? launch_request_json(*r).dump() : "none";
    EXPECT_EQ(got, c.json) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace corvane
