// Real panes through pty_spawn: shells with their prompt integration, agents
// run through the user's shell, the installer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "catalog/catalog.h"
#include "lib/channel.h"
#include "lib/commands.h"
#include "lib/dispatcher.h"
#include "lib/events.h"
#include "providers/provider_launch.h"
#include "pty/registry.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// The page's side: each pane's output and the events, in order.
class Page {
 public:
  Page() {
    set_channel_resolver([this](uint64_t id) {
      auto ch = std::make_shared<ByteChannel>();
      ch->send = [this, id](std::string_view b) {
        {
          std::lock_guard g(lock_);
          output_[id].append(b);
        }
        changed_.notify_all();
        return true;
      };
      ch->close = [] {};
      return ch;
    });
    set_event_sink([this](std::string_view name, const std::string& json) {
      {
        std::lock_guard g(lock_);
        events_.push_back({std::string(name), Json::parse(json)});
      }
      changed_.notify_all();
    });
  }
  ~Page() {
    kill_all_panes(ptys);
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      if (pane_pids(ptys).empty()) break;
      std::this_thread::sleep_for(10ms);
    }
    set_event_sink(nullptr);
    set_channel_resolver(nullptr);
  }

  // pty_spawn with the request; the answer's JSON.
  Answer spawn(Json req) {
    uint64_t channel = ++next_channel_;
    auto a = call_command("pty_spawn", Json{{"req", req}, {"onData", "__CHANNEL__:" + std::to_string(channel)}},
                          &state);
    EXPECT_TRUE(a);
    if (a->ok) channel_of_[Json::parse(a->json).get<uint32_t>()] = channel;
    return *a;
  }
  uint32_t spawn_ok(Json req) {
    auto a = spawn(req);
    EXPECT_TRUE(a.ok) << a.json;
    return a.ok ? Json::parse(a.json).get<uint32_t>() : 0;
  }
  void write(uint32_t id, const std::string& data) {
    auto a = call_command("pty_write", Json{{"id", id}, {"data", data}}, &state);
    EXPECT_TRUE(a && a->ok) << (a ? a->json : "");
  }
  std::string output(uint32_t id) {
    std::lock_guard g(lock_);
    return output_[channel_of_[id]];
  }
  bool wait_output(uint32_t id, const std::string& text, std::chrono::seconds timeout = 15s) {
    std::unique_lock g(lock_);
    return changed_.wait_for(g, timeout, [&] { return output_[channel_of_[id]].find(text) != std::string::npos; });
  }
  // Waits for a "pane-meta" of the pane with this kind, value and extra.
  bool wait_meta(uint32_t id, const std::string& kind, const std::string& value,
                 std::optional<std::string> extra = std::nullopt, std::chrono::seconds timeout = 15s) {
    std::unique_lock g(lock_);
    return changed_.wait_for(g, timeout, [&] {
      for (const auto& [name, p] : events_)
        if (name == "pane-meta" && p["id"] == id && p["kind"] == kind && p["value"] == value &&
            (!extra || p["extra"] == *extra))
          return true;
      return false;
    });
  }
  std::optional<Json> wait_exit(uint32_t id, std::chrono::seconds timeout = 15s) {
    std::unique_lock g(lock_);
    std::optional<Json> code;
    changed_.wait_for(g, timeout, [&] {
      for (const auto& [name, p] : events_)
        if (name == "pane-exit" && p["id"] == id) code = p["code"];
      return code.has_value();
    });
    return code;
  }

  PtyState ptys;
  Catalog catalog;
  SharedState state{&ptys, &catalog, nullptr};

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<uint64_t, std::string> output_;
  std::vector<std::pair<std::string, Json>> events_;
  std::map<uint32_t, uint64_t> channel_of_;
  uint64_t next_channel_ = 0;
};

// A home of its own; the user's shell set-up in it must keep working.
struct Panes : ::testing::Test {
  TempDir root;
  fs::path home = root / "home";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv shell_env{"SHELL", "/bin/bash"};
  ScopedEnv zdotdir{"ZDOTDIR", std::nullopt};
  std::unique_ptr<Page> page;

  void SetUp() override {
    fs::create_directories(home);
    register_all_commands();
    page = std::make_unique<Page>();
  }
  void TearDown() override { page.reset(); }
  Json shell_req(const std::string& profile, const fs::path& cwd) {
    return Json{{"profileId", profile}, {"cwd", cwd.string()}, {"cols", 100}, {"rows", 30}};
  }
};

// A folder whose name would break an unquoted or unencoded path.
fs::path hostile_folder(const fs::path& root) {
  fs::path p = root / "d 'x' $(touch pwned) `touch pwned` \u00e9";
  fs::create_directories(p);
  return p;
}

TEST_F(Panes, BashReportsPromptsExitCodesAndFolders) {
  // The user's own prompt hook still runs, and still sees the exit status.
  write_file(home / ".bashrc", "PROMPT_COMMAND='echo user-hook-$?'\n");
  fs::path folder = hostile_folder(root.path());
  uint32_t id = page->spawn_ok(shell_req("bash", root.path()));
  ASSERT_TRUE(page->wait_meta(id, "prompt", "A")) << page->output(id);
  EXPECT_TRUE(page->wait_meta(id, "cwd", root.path().string()));

  page->write(id, "false\n");
  EXPECT_TRUE(page->wait_meta(id, "prompt", "D", "1")) << page->output(id);
  EXPECT_TRUE(page->wait_output(id, "user-hook-1"));

  page->write(id, "cd " + std::string("'d '\\''x'\\'' $(touch pwned) `touch pwned` \u00e9'") + "; sleep 0.3\n");
  EXPECT_TRUE(page->wait_meta(id, "cwd", folder.string())) << page->output(id);

  page->write(id, "(exit 3)\n");
  EXPECT_TRUE(page->wait_meta(id, "prompt", "D", "3")) << page->output(id);
  EXPECT_TRUE(page->wait_meta(id, "prompt", "B"));
  EXPECT_FALSE(fs::exists(root / "pwned"));
  EXPECT_FALSE(fs::exists(folder / "pwned"));
}

TEST_F(Panes, ZshAndFishReportPromptsAndFolders) {
  write_file(home / ".zshrc", "precmd() { echo user-precmd-$? }\n");
  write_file(home / ".config/fish/config.fish", "function fish_prompt; echo -n \"user[$status]> \"; end\n");
  fs::path folder = hostile_folder(root.path());
  for (std::string shell : {"zsh", "fish"}) {
    uint32_t id = page->spawn_ok(shell_req(shell, root.path()));
    ASSERT_TRUE(page->wait_meta(id, "prompt", "A")) << shell << page->output(id);
    page->write(id, "false\n");
    EXPECT_TRUE(page->wait_meta(id, "prompt", "D", "1")) << shell << page->output(id);
    EXPECT_TRUE(page->wait_output(id, shell == "zsh" ? "user-precmd-1" : "user[1]>")) << page->output(id);
    page->write(id, shell == "zsh" ? "sleep 0.3; cd 'd '\\''x'\\'' $(touch pwned) `touch pwned` \u00e9'\n"
                                   : "sleep 0.3; cd 'd \\'x\\' $(touch pwned) `touch pwned` \u00e9'\n");
    EXPECT_TRUE(page->wait_meta(id, "cwd", folder.string())) << shell << page->output(id);
  }
  EXPECT_FALSE(fs::exists(root / "pwned"));
}

TEST_F(Panes, AgentRunsThroughTheShellWithTitleAndResume) {
  test::write_script(home / ".local/bin/claude", "echo \"agent-args:[$*] in $(pwd)\"\nexit 5\n");
  Json req{{"profileId", "whatever"}, {"agentId", "claude"}, {"resume", true}, {"cwd", root.path().string()},
           {"cols", 100}, {"rows", 30}};
  uint32_t id = page->spawn_ok(req);
  EXPECT_TRUE(page->wait_meta(id, "title", "Claude Code")) << page->output(id);
  EXPECT_TRUE(page->wait_output(id, "agent-args:[--continue] in " + root.path().string())) << page->output(id);
  // The agent's end leaves the shell running, with its exit code reported.
  EXPECT_TRUE(page->wait_meta(id, "prompt", "D", "5")) << page->output(id);
  page->write(id, "echo still-$((40 + 2))\n");
  EXPECT_TRUE(page->wait_output(id, "still-42")) << page->output(id);
}

TEST_F(Panes, CustomAgentNameIsOnlyATitle) {
  test::write_script(root / "tools/my agent", "echo custom-ran\n");
  auto profiles = call_command(
      "list_profiles",
      Json{{"customAgents", Json::array({Json{{"id", "mine"},
                                              {"name", "Bob's $(touch pwned) `touch pwned` Tool"},
                                              {"command", "'" + (root / "tools/my agent").string() + "'"}}})}},
      &page->state);
  ASSERT_TRUE(profiles && profiles->ok) << profiles->json;
  uint32_t id = page->spawn_ok(Json{{"profileId", ""}, {"agentId", "mine"}, {"cwd", root.path().string()},
                                    {"cols", 80}, {"rows", 24}});
  EXPECT_TRUE(page->wait_meta(id, "title", "Bob's $(touch pwned) `touch pwned` Tool")) << page->output(id);
  EXPECT_TRUE(page->wait_output(id, "custom-ran"));
  EXPECT_TRUE(page->wait_meta(id, "prompt", "A"));
  EXPECT_FALSE(fs::exists(root / "pwned"));
}

TEST_F(Panes, InstallerPaneExitsWithItsCode) {
  test::write_script(home / ".local/bin/claude", "exit 0\n");
  uint32_t id = page->spawn_ok(Json{{"profileId", "nope"}, {"cols", 80}, {"rows", 24}, {"install", "claude"}});
  EXPECT_TRUE(page->wait_output(id, "Claude Code is already installed: " + (home / ".local/bin/claude").string()))
      << page->output(id);
  EXPECT_EQ(page->wait_exit(id), Json(0));
  EXPECT_TRUE(page->catalog.shells.empty());
}

TEST_F(Panes, EveryErrorText) {
  auto error = [&](Json req) {
    auto a = page->spawn(req);
    EXPECT_FALSE(a.ok) << a.json;
    return Json::parse(a.json).get<std::string>();
  };
  EXPECT_EQ(error(Json{{"profileId", "x"}, {"cols", 80}, {"rows", 24}, {"install", "Claude"}}),
            "Corvane can't install 'Claude' automatically.");
  EXPECT_EQ(error(Json{{"cols", 80}, {"rows", 24}}),
            "invalid args `req` for command `pty_spawn`: missing field `profileId`");
  EXPECT_EQ(error(Json{{"profileId", "nope"}, {"cols", 80}, {"rows", 24}}), "unknown profile 'nope'");
  EXPECT_EQ(error(Json{{"profileId", "bash"}, {"agentId", "nope"}, {"cols", 80}, {"rows", 24}}),
            "unknown agent 'nope'");

  set_provider_launcher("openrouter", [](const std::string&, const std::string& model) -> ProviderOutcome {
    if (model.empty()) return fail("Pick a valid OpenRouter model first.");
    return std::optional<ProviderLaunch>{};
  });
  set_provider_launcher("ollama", [](const std::string&, const std::string&) -> ProviderOutcome {
    return std::optional<ProviderLaunch>{};
  });
  Json agent{{"profileId", "bash"}, {"agentId", "gemini"}, {"provider", "openrouter"}, {"cols", 80}, {"rows", 24}};
  EXPECT_EQ(error(agent), "Pick a valid OpenRouter model first.");
  agent["model"] = "x/y";
  EXPECT_EQ(error(agent), "This agent can't run on OpenRouter. Claude Code, Codex and OpenCode can.");
  agent["provider"] = "ollama";
  EXPECT_EQ(error(agent), "This agent can't run on local models. Claude Code, Codex and OpenCode can.");

  // Lists as list_profiles would leave them: no POSIX shell, a shell that is gone.
  {
    std::scoped_lock g(page->catalog.shells_lock, page->catalog.agents_lock);
    page->catalog.shells = {{"fish", "Fish", "fish", "/usr/bin/fish", {}},
                            {"gone", "Gone", "other", (root / "gone/sh").string(), {}}};
  }
  EXPECT_EQ(error(Json{{"profileId", "x"}, {"agentId", "claude"}, {"cols", 80}, {"rows", 24}}),
            "no POSIX shell found");
  EXPECT_EQ(error(Json{{"profileId", "gone"}, {"cols", 80}, {"rows", 24}}).rfind(
                "failed to start " + (root / "gone/sh").string() + ": ", 0),
            0u);
}

}  // namespace
}  // namespace corvane
