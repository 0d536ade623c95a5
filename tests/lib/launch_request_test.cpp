#include "explorer/launch_request.h"
#include "fatal/startup.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/events.h"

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
      {{"corvane", "--open", "/."}, std::nullopt, R"({"cwd":"/","agent":null})"},
      {{"corvane", "--open", "/w/proj/"}, std::nullopt, R"({"cwd":"/w/proj","agent":null})"},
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

// Folder names that look like options, or hold blanks, quotes and
// backslashes at their ends, are legal on Linux: after --open they are the
// folder, as they stand, and never switch anything on.
TEST(LaunchRequest, HostileArgumentLists) {
  struct Case {
    Args args;
    std::optional<std::string> base;
    const char* json;
    bool automation, reset;
  } cases[] = {
      {{"corvane", "--open", "--automation"}, "/w", R"({"cwd":"/w/--automation","agent":null})", false, false},
      {{"corvane", "--open", "/w/--automation"}, "/w", R"({"cwd":"/w/--automation","agent":null})", false, false},
      {{"corvane", "--open", "--reset-webview"}, "/w", R"({"cwd":"/w/--reset-webview","agent":null})", false, false},
      {{"corvane", "--open", "--gapplication-service"},
       "/w",
       R"({"cwd":"/w/--gapplication-service","agent":null})",
       false,
       false},
      {{"corvane", "--agent", "--reset-webview", "--open", "/w"},
       "/w",
       R"({"cwd":"/w","agent":"--reset-webview"})",
       false,
       false},
      {{"corvane", "--open", " /w/a b "}, std::nullopt, R"({"cwd":" /w/a b ","agent":null})", false, false},
      {{"corvane", "--open", "/w/ lead"}, std::nullopt, R"({"cwd":"/w/ lead","agent":null})", false, false},
      {{"corvane", "--open", "/w/trail "}, std::nullopt, R"({"cwd":"/w/trail ","agent":null})", false, false},
      {{"corvane", "--open", "/w/\"quoted\""}, std::nullopt, R"({"cwd":"/w/\"quoted\"","agent":null})", false, false},
      {{"corvane", "--open", "\"q\""}, "/w", R"({"cwd":"/w/\"q\"","agent":null})", false, false},
      {{"corvane", "--open", "back\\."}, "/w", R"({"cwd":"/w/back\\.","agent":null})", false, false},
      {{"corvane", "--open", "D:"}, "/w", R"({"cwd":"/w/D:","agent":null})", false, false},
      // Our own first argument is the test switch; anywhere else it is not.
      {{"corvane", "--automation", "--open", "/w"}, std::nullopt, R"({"cwd":"/w","agent":null})", true, false},
      {{"corvane", "--open", "/w", "--automation"}, std::nullopt, R"({"cwd":"/w","agent":null})", false, false},
      {{"corvane", "--reset-webview"}, std::nullopt, "none", false, true},
      {{"corvane", "--open", "/w", "--reset-webview"}, std::nullopt, R"({"cwd":"/w","agent":null})", false, true},
      {{"corvane", "--open"}, "/w", R"({"cwd":"/w","agent":null})", false, false},
  };
  for (const auto& c : cases) {
    auto r = parse_launch_request(c.args, c.base, c.base);
    std::string got = r ? launch_request_json(*r).dump() : "none";
    EXPECT_EQ(got, c.json) << ::testing::PrintToString(c.args);
    EXPECT_EQ(automation_requested(c.args), c.automation) << ::testing::PrintToString(c.args);
    EXPECT_EQ(has_switch(c.args, kResetSwitch), c.reset) << ::testing::PrintToString(c.args);
  }
}

// Later launches handed over while the page is not listening (still loading,
// or reloading) are kept and reach it in the order they came, none lost,
// also when they race with the page starting to listen.
TEST(LaunchRequest, HandedOverBeforeThePageListensArriveInOrder) {
  std::mutex lock;
  std::vector<std::string> seen;
  set_event_sink([&](std::string_view event, const std::string& json) {
    std::lock_guard g(lock);
    if (event == "open-request") seen.push_back(json);
  });
  auto folders = [&] {
    std::lock_guard g(lock);
    std::vector<std::string> out;
    for (const auto& j : seen) out.push_back(Json::parse(j)["cwd"].get<std::string>());
    return out;
  };
  auto deliver = [](const std::string& folder) { deliver_launch_request(LaunchRequest{folder, std::nullopt}); };

  set_launch_listener(false);
  deliver("/a");
  deliver("/b");
  EXPECT_TRUE(folders().empty());
  set_launch_listener(true);
  EXPECT_EQ(folders(), (std::vector<std::string>{"/a", "/b"}));
  deliver("/c");
  EXPECT_EQ(folders(), (std::vector<std::string>{"/a", "/b", "/c"}));
  // A reload: the new page has not listened yet.
  set_launch_listener(false);
  deliver("/d");
  EXPECT_EQ(folders().size(), 3u);
  set_launch_listener(true);
  EXPECT_EQ(folders().back(), "/d");

  // Twenty starts handed over from another thread while the page starts to
  // listen: each arrives once, in the order handed over.
  set_launch_listener(false);
  {
    std::lock_guard g(lock);
    seen.clear();
  }
  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) sent.push_back("/race/" + std::to_string(i));
  std::thread starts([&] {
    for (const auto& f : sent) deliver(f);
  });
  set_launch_listener(true);
  starts.join();
  EXPECT_EQ(folders(), sent);
  set_launch_listener(false);
  set_event_sink(nullptr);
}

}  // namespace
}  // namespace corvane
