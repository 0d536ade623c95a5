// What the page will ask for first, told from the documents it reads at
// start-up, so that pane's shell can start before the page asks.
#include <gtest/gtest.h>

#include <string>

#include "app/first_pane.h"

namespace corvane {
namespace {

Json session_with(const Json& first_pane) {
  Json doc = Json::parse(R"({
    "version": 1, "activeSpaceId": "s2",
    "spaces": [{"id": "s1", "name": "a", "path": "/a", "activeTabId": "t1"},
               {"id": "s2", "name": "b", "path": "/b", "activeTabId": "t3"}],
    "tabs": [{"id": "t1", "spaceId": "s1", "root": {"type": "leaf", "paneId": "p1"}},
             {"id": "t2", "spaceId": "s2", "root": {"type": "leaf", "paneId": "p2"}},
             {"id": "t3", "spaceId": "s2", "root": {"type": "split", "id": "x", "dir": "row", "ratio": 0.5,
                                                     "a": {"type": "leaf", "paneId": "p3"},
                                                     "b": {"type": "leaf", "paneId": "p4"}}}],
    "panes": [{"id": "p1", "profileId": "bash", "cwd": "/a", "launchedAgent": false},
              {"id": "p2", "profileId": "bash", "cwd": "/b", "launchedAgent": false},
              {"id": "p4", "profileId": "bash", "cwd": "/b/four", "launchedAgent": false}]
  })");
  doc["panes"].push_back(first_pane);
  return doc;
}

TEST(FirstPaneExpected, FromTheSameDocumentsThePageReads) {
  const Json shell_pane = {{"id", "p3"}, {"profileId", "zsh"}, {"cwd", "/b/three"}, {"launchedAgent", false}};
  const Json agent_pane = {
      {"id", "p3"}, {"profileId", "bash"}, {"cwd", "/b/three"}, {"launchedAgent", true}, {"agentId", "claude"}};
  struct Case {
    const char* what;
    std::optional<Json> settings;
    std::optional<Json> session;
    std::optional<LaunchRequest> launch;
    std::optional<std::pair<std::string, std::string>> expected;  // profile, folder
  };
  const Case cases[] = {
      {"a new user: the first shell at home", std::nullopt, std::nullopt, std::nullopt, {{"bash", "/home/u"}}},
      {"the chosen shell", Json{{"defaultProfile", "zsh"}}, std::nullopt, std::nullopt, {{"zsh", "/home/u"}}},
      {"a chosen shell no longer there",
       Json{{"defaultProfile", "fish"}},
       std::nullopt,
       std::nullopt,
       {{"bash", "/home/u"}}},
      {"a folder to open",
       std::nullopt,
       std::nullopt,
       LaunchRequest{"/work/project", std::nullopt},
       {{"bash", "/work/project"}}},
      {"a folder that is not there", std::nullopt, std::nullopt, LaunchRequest{"/missing", std::nullopt}, std::nullopt},
      {"an agent to start", std::nullopt, std::nullopt, LaunchRequest{"/work/project", "claude"}, std::nullopt},
      {"the session's first pane in sight",
       std::nullopt,
       session_with(shell_pane),
       std::nullopt,
       {{"zsh", "/b/three"}}},
      {"the session's first pane in sight is an agent", std::nullopt, session_with(agent_pane), std::nullopt,
       std::nullopt},
      {"the session is not restored",
       Json{{"restoreSession", false}},
       session_with(shell_pane),
       std::nullopt,
       {{"bash", "/home/u"}}},
      {"a session of another version",
       std::nullopt,
       Json{{"version", 2}, {"spaces", Json::array()}},
       std::nullopt,
       {{"bash", "/home/u"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FirstPaneInputs in;
    in.settings = c.settings;
    in.session = c.session;
    in.launch = c.launch;
    in.home = "/home/u";
    in.shell_ids = {"bash", "zsh"};
    in.is_folder = [](const std::string& p) { return p != "/missing"; };
    auto req = expected_first_request(in);
    ASSERT_EQ(req.has_value(), c.expected.has_value());
    if (!req) continue;
    EXPECT_EQ(req->profile_id, c.expected->first);
    EXPECT_EQ(req->cwd, c.expected->second);
    EXPECT_FALSE(req->agent_id);
    EXPECT_FALSE(req->resume.value_or(false));
  }
}

}  // namespace
}  // namespace corvane
