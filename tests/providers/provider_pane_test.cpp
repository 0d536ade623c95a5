// A provider pane end to end: pty_spawn runs a fake agent through the user's
// shell, and the agent prints exactly what it was given.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/commands.h"
#include "catalog/catalog.h"
#include "catalog/integration.h"
#include "catalog/quote.h"
#include "core/channel.h"
#include "core/events.h"
#include "providers/fixtures.h"
#include "providers/openrouter.h"
#include "pty/registry.h"
#include "support/temp_dir.h"

namespace corvane::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Prints its arguments and the provider variables it sees, one per line.
constexpr const char* kFakeAgent =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf 'ARG:%s\\n' \"$a\"; done\n"
    "env | grep -E '^(ANTHROPIC_|OPENROUTER_|OPENCODE_|CORVANE_CONVERSATION)' | sort | sed 's/^/ENV:/'\n"
    "echo END-OF-AGENT\n";

class ProviderPaneTest : public KeyringTest {
 protected:
  void SetUp() override {
    KeyringTest::SetUp();
    ASSERT_TRUE(install_commands());
    fs::create_directories(home);
    fs::create_directories(root / "run");
    write_file(agent, kFakeAgent);
    fs::permissions(agent, fs::perms::owner_all);
    {
      std::scoped_lock g(catalog.shells_lock, catalog.agents_lock);
      catalog.shells = {{"bash", "Bash", "bash", "/bin/bash", {}}};
      for (const char* id : {"claude", "codex", "opencode"})
        catalog.agents.push_back({id, id, sh_quote(agent.string()), true, agent.string(), "", std::nullopt});
    }
    set_event_sink([](std::string_view, const std::string&) {});
    set_channel_resolver([this](uint64_t id) {
      auto ch = std::make_shared<ByteChannel>();
      ch->send = [this, id](std::string_view bytes) {
        {
          std::lock_guard g(lock);
          output[id].append(bytes);
        }
        changed.notify_all();
        return true;
      };
      ch->close = [] {};
      return ch;
    });
  }
  void TearDown() override {
    kill_all_panes(ptys);
    for (int i = 0; i < 1000 && !pane_pids(ptys).empty(); ++i) std::this_thread::sleep_for(10ms);
    set_event_sink(nullptr);
    set_channel_resolver(nullptr);
    KeyringTest::TearDown();
  }

  struct Seen {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    uint64_t channel = 0;
    uint32_t pane = 0;
  };

  // Waits until the pane's output holds marker; answers the output.
  std::string wait_for(uint64_t channel, const std::string& marker) {
    std::unique_lock g(lock);
    bool done = changed.wait_for(g, 20s, [&] { return output[channel].find(marker) != std::string::npos; });
    EXPECT_TRUE(done) << "waiting for " << marker << " in " << output[channel];
    return output[channel];
  }

  // Opens the agent's pane on the provider and reads what the agent printed.
  Seen launch(const std::string& provider, const std::string& agent_id, const std::string& model) {
    uint64_t channel = ++next_channel;
    Json req{{"profileId", "bash"}, {"agentId", agent_id},  {"provider", provider},
             {"model", model},      {"cwd", home.string()}, {"cols", 200},
             {"rows", 50}};
    auto a = call_command("pty_spawn", Json{{"req", req}, {"onData", "__CHANNEL__:" + std::to_string(channel)}},
                          &state);
    EXPECT_TRUE(a && a->ok) << (a ? a->json : "not registered");
    std::string text = wait_for(channel, "END-OF-AGENT\r\n");
    Seen seen;
    seen.channel = channel;
    if (a && a->ok) seen.pane = Json::parse(a->json).get<uint32_t>();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.ends_with('\r')) line.pop_back();
      // The first line also carries the title sequence that precedes the agent.
      if (auto at = line.find("ARG:"); at != std::string::npos) seen.args.push_back(line.substr(at + 4));
      if (auto at = line.find("ENV:"); at != std::string::npos) {
        auto eq = line.find('=', at);
        seen.env[line.substr(at + 4, eq - at - 4)] = line.substr(eq + 1);
      }
    }
    return seen;
  }

  // The command lines of every process of every pane.
  std::string pane_command_lines() {
    std::string all;
    for (const auto& [id, pid] : pane_pids(ptys)) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
      all += std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
    }
    return all;
  }

  TempDir root;
  fs::path home = root / "home";
  fs::path agent = root / "fake-agent";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv shell_env{"SHELL", "/bin/bash"};
  // The shell integration and launch files in a folder of this test's own.
  ScopedEnv runtime_env{"XDG_RUNTIME_DIR", (root / "run").string()};
  Catalog catalog;
  PtyState ptys;
  SharedState state{&ptys, &catalog, nullptr};
  std::mutex lock;
  std::condition_variable changed;
  std::map<uint64_t, std::string> output;
  uint64_t next_channel = 0;
};

TEST_F(ProviderPaneTest, OpenRouterAgentsSeeExactlyTheirVariablesAndArguments) {
  ASSERT_TRUE(write_credential("openrouter", kGoodKey));
  const std::string api = openrouter_api_base();
  const std::string model = "vendor/name-1.5:free";

  auto claude = launch("openrouter", "claude", " " + model + " ");
  // No provider arguments: only the id of the pane's own conversation.
  ASSERT_EQ(claude.args.size(), 2u);
  EXPECT_EQ(claude.args[0], "--session-id");
  EXPECT_EQ(claude.args[1].size(), 36u);
  EXPECT_EQ(claude.env, (std::map<std::string, std::string>{
                            {"ANTHROPIC_API_KEY", ""},
                            {"ANTHROPIC_AUTH_TOKEN", kGoodKey},
                            {"ANTHROPIC_BASE_URL", api.substr(0, api.size() - 3)},
                            {"ANTHROPIC_DEFAULT_HAIKU_MODEL", model},
                            {"ANTHROPIC_DEFAULT_OPUS_MODEL", model},
                            {"ANTHROPIC_DEFAULT_SONNET_MODEL", model},
                            {"ANTHROPIC_MODEL", model},
                        }));

  auto codex = launch("openrouter", "codex", model);
  EXPECT_EQ(codex.args, (std::vector<std::string>{"-c", "model_provider=openrouter", "-c",
                                                  "model_providers.openrouter.name=OpenRouter", "-c",
                                                  "model_providers.openrouter.base_url=" + api, "-c",
                                                  "model_providers.openrouter.env_key=OPENROUTER_API_KEY", "-c",
                                                  "model_providers.openrouter.wire_api=responses", "-m", model}));
  EXPECT_EQ(codex.env, (std::map<std::string, std::string>{{"OPENROUTER_API_KEY", kGoodKey}}));

  auto opencode = launch("openrouter", "opencode", model);
  EXPECT_EQ(opencode.args, (std::vector<std::string>{"-m", "openrouter/" + model}));
  // Beside the key, what tells the pane which conversation OpenCode runs.
  EXPECT_EQ(Json::parse(opencode.env["OPENCODE_CONFIG_CONTENT"])["plugin"].size(), 1u);
  EXPECT_EQ(fs::path(opencode.env["CORVANE_CONVERSATION_FILE"]).parent_path().filename(), "conversations");
  opencode.env.erase("OPENCODE_CONFIG_CONTENT");
  opencode.env.erase("CORVANE_CONVERSATION_FILE");
  EXPECT_EQ(opencode.env, codex.env);

  // The key travels in the environment only, never on a command line.
  EXPECT_EQ(pane_command_lines().find(kGoodKey), std::string::npos);
}

TEST_F(ProviderPaneTest, OllamaAgentsSeeExactlyTheirVariablesAndArguments) {
  LoopbackServer s;
  s.server().Get("/api/version", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version":"0.12.3"})", "application/json");
  });
  serve_ollama(s);

  auto claude = launch("ollama", "claude", "qwen3:8b");
  // No provider arguments: only the id of the pane's own conversation.
  ASSERT_EQ(claude.args.size(), 2u);
  EXPECT_EQ(claude.args[0], "--session-id");
  EXPECT_EQ(claude.args[1].size(), 36u);
  EXPECT_EQ(claude.env, (std::map<std::string, std::string>{
                            {"ANTHROPIC_API_KEY", ""},
                            {"ANTHROPIC_AUTH_TOKEN", "ollama"},
                            {"ANTHROPIC_BASE_URL", s.base()},
                            {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "qwen3:8b"},
                            {"ANTHROPIC_DEFAULT_OPUS_MODEL", "qwen3:8b"},
                            {"ANTHROPIC_DEFAULT_SONNET_MODEL", "qwen3:8b"},
                            {"ANTHROPIC_MODEL", "qwen3:8b"},
                        }));

  auto codex = launch("ollama", "codex", " llama3.2:3b ");
  EXPECT_EQ(codex.args, (std::vector<std::string>{"--oss", "-m", "llama3.2:3b"}));
  EXPECT_TRUE(codex.env.empty());

  auto opencode = launch("ollama", "opencode", "qwen3:8b");
  EXPECT_TRUE(opencode.args.empty());
  ASSERT_EQ(opencode.env.size(), 2u);
  EXPECT_EQ(opencode.env.count("CORVANE_CONVERSATION_FILE"), 1u);
  auto config = Json::parse(opencode.env["OPENCODE_CONFIG_CONTENT"]);
  EXPECT_EQ(config["model"], "ollama/qwen3:8b");
  EXPECT_EQ(config["provider"]["ollama"]["options"]["baseURL"], s.base() + "/v1");
  EXPECT_EQ(config["plugin"].size(), 1u) << "the plugin that reports its conversations, beside the provider";
}

// The key is the agent's: once the agent has ended, commands typed in its
// pane do not inherit any provider variable, the shell's starting
// environment (readable in /proc for the shell's whole life) never held it,
// and the file that carried the launch is gone.
TEST_F(ProviderPaneTest, ThePaneShellKeepsNoProviderVariableAfterTheAgent) {
  ASSERT_TRUE(write_credential("openrouter", kGoodKey));
  for (const char* agent_id : {"claude", "codex"}) {
    auto seen = launch("openrouter", agent_id, "vendor/model");
    EXPECT_FALSE(seen.env.empty()) << agent_id;
    // The shell reads input again once the agent has ended.
    std::string typed = "echo \"PANE-ENV-COUNT:$(env | grep -cE '^(ANTHROPIC_|OPENROUTER_)|CORVANE_LAUNCH|" +
                        std::string(kGoodKey) + "')-$((6*7))\"\r";
    auto w = call_command("pty_write", Json{{"id", seen.pane}, {"data", typed}}, &state);
    ASSERT_TRUE(w && w->ok) << (w ? w->json : "not registered");
    std::string text = wait_for(seen.channel, "-42\r\n");
    EXPECT_NE(text.find("PANE-ENV-COUNT:0-42\r\n"), std::string::npos) << agent_id << ": " << text;
    bool shell_seen = false;
    for (const auto& [id, pid] : pane_pids(ptys)) {
      if (id != seen.pane) continue;
      std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
      std::string environ(std::istreambuf_iterator<char>(in), {});
      shell_seen = environ.find("HOME=") != std::string::npos;
      EXPECT_EQ(environ.find(kGoodKey), std::string::npos) << agent_id;
    }
    EXPECT_TRUE(shell_seen) << agent_id;
  }
  auto dir = integration_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->parent_path(), root / "run/corvane");
  for (const auto& e : fs::directory_iterator(*dir))
    EXPECT_FALSE(e.path().filename().string().starts_with("launch-")) << e.path();
}

}  // namespace
}  // namespace corvane::test
