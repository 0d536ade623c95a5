// Real panes through pty_spawn: shells with their prompt integration, agents
// run through the user's shell, the installer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <httplib.h>

#include "app/commands.h"
#include "catalog/catalog.h"
#include "core/channel.h"
#include "core/dispatcher.h"
#include "core/events.h"
#include "env/environment.h"
#include "install/install.h"
#include "platform/process.h"
#include "providers/provider_launch.h"
#include "pty/pane_watch.h"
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
  // Waits until the pane has had `times` "pane-meta" of this kind and value.
  bool wait_meta_times(uint32_t id, const std::string& kind, const std::string& value, size_t times,
                       std::chrono::seconds timeout = 15s) {
    std::unique_lock g(lock_);
    return changed_.wait_for(g, timeout, [&] { return count_meta_locked(id, kind, value) >= times; });
  }
  // The values of the pane's "pane-meta" of this kind, in order.
  std::vector<std::string> meta_values(uint32_t id, const std::string& kind) {
    std::lock_guard g(lock_);
    std::vector<std::string> out;
    for (const auto& [name, p] : events_)
      if (name == "pane-meta" && p["id"] == id && p["kind"] == kind) out.push_back(p["value"]);
    return out;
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
  size_t count_meta_locked(uint32_t id, const std::string& kind, const std::string& value) {
    size_t n = 0;
    for (const auto& [name, p] : events_)
      if (name == "pane-meta" && p["id"] == id && p["kind"] == kind && p["value"] == value) ++n;
    return n;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::map<uint64_t, std::string> output_;
  std::vector<std::pair<std::string, Json>> events_;
  std::map<uint32_t, uint64_t> channel_of_;
  uint64_t next_channel_ = 0;
};

// A home and a PATH of its own (nothing the machine's user installed is
// found); the user's shell set-up in it must keep working.
struct Panes : ::testing::Test {
  TempDir root;
  fs::path home = root / "home";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv shell_env{"SHELL", "/bin/bash"};
  ScopedEnv path_env{"PATH", test::kMachinePath};
  ScopedEnv runtime_env{"XDG_RUNTIME_DIR", (root / "run").string()};
  ScopedEnv zdotdir{"ZDOTDIR", std::nullopt};
  std::unique_ptr<Page> page;

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(root / "run");
    write_file(home / ".profile", test::own_profile());
    ASSERT_TRUE(install_commands());
    page = std::make_unique<Page>();
  }
  void TearDown() override { page.reset(); }
  Json shell_req(const std::string& profile, const fs::path& cwd) {
    return Json{{"profileId", profile}, {"cwd", cwd.string()}, {"cols", 100}, {"rows", 30}};
  }
  // Whether the watcher has since looked at the conversations afresh: a
  // whole round of its checks that began after this call.
  static bool watcher_looked_again() {
    const uint64_t from = pane_watch_session_rounds();
    for (auto end = std::chrono::steady_clock::now() + 60s; pane_watch_session_rounds() < from + 2;) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // Each pane started again on the conversation it reported: the new pane
  // shows `shown(id)` and has that conversation alone.
  void resume_each(const Json& req, const std::map<uint32_t, std::string>& ids,
                   const std::function<std::string(const std::string&)>& shown) {
    for (const auto& [pane, id] : ids) {
      Json again = req;
      again["resume"] = true;
      again["sessionId"] = id;
      uint32_t resumed = page->spawn_ok(again);
      EXPECT_TRUE(page->wait_output(resumed, shown(id))) << page->output(resumed);
      EXPECT_TRUE(page->wait_meta(resumed, "session", id));
      EXPECT_EQ(page->meta_values(resumed, "session"), std::vector<std::string>{id});
    }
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
  // The conversation is continued only when the agent wrote it.
  ScopedEnv config{"CLAUDE_CONFIG_DIR", std::nullopt};
  write_file(home / ".claude/projects/-proj/5e55-1.jsonl", "{}\n");
  Json req{{"profileId", "whatever"},     {"agentId", "claude"}, {"resume", true}, {"sessionId", "5e55-1"},
           {"cwd", root.path().string()}, {"cols", 100},         {"rows", 30}};
  uint32_t id = page->spawn_ok(req);
  EXPECT_TRUE(page->wait_meta(id, "title", "Claude Code")) << page->output(id);
  EXPECT_TRUE(page->wait_output(id, "agent-args:[--resume 5e55-1] in " + root.path().string())) << page->output(id);
  EXPECT_EQ(page->meta_values(id, "session"), std::vector<std::string>{"5e55-1"});
  // The agent's end leaves the shell running, with its exit code reported.
  EXPECT_TRUE(page->wait_meta(id, "prompt", "D", "5")) << page->output(id);
  page->write(id, "echo still-$((40 + 2))\n");
  EXPECT_TRUE(page->wait_output(id, "still-42")) << page->output(id);
  EXPECT_TRUE(page->meta_values(id, "agent").empty()) << "an agent pane names no agent";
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
  uint32_t id = page->spawn_ok(
      Json{{"profileId", ""}, {"agentId", "mine"}, {"cwd", root.path().string()}, {"cols", 80}, {"rows", 24}});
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
  EXPECT_EQ(error(Json{{"profileId", "x"}, {"agentId", "claude"}, {"cols", 80}, {"rows", 24}}), "no POSIX shell found");
  EXPECT_EQ(error(Json{{"profileId", "gone"}, {"cols", 80}, {"rows", 24}})
                .rfind("failed to start " + (root / "gone/sh").string() + ": ", 0),
            0u);
}

// bash keeps job control for the agent: its own process group, the
// terminal's foreground job, stopped by Ctrl+Z and brought back by fg.
TEST_F(Panes, BashAgentIsTheForegroundJob) {
  test::write_script(home / ".local/bin/claude",
                     "echo \"jc:$(ps -o pid= -o pgid= -o tpgid= -o sid= -p $$ | tr -s ' ' ':')\"\n"
                     "read line\necho \"resumed-$line\"\n");
  uint32_t id = page->spawn_ok(
      Json{{"profileId", "bash"}, {"agentId", "claude"}, {"cwd", root.path().string()}, {"cols", 100}, {"rows", 30}});
  ASSERT_TRUE(page->wait_output(id, "jc:")) << page->output(id);
  ASSERT_TRUE(page->wait_output(id, "\r\n", 5s));
  std::string out = page->output(id);
  auto at = out.find("jc:");
  std::string fields = out.substr(at + 3, out.find('\r', at) - at - 3);
  std::vector<long> v;
  for (size_t i = 0; i < fields.size();) {
    size_t j = fields.find(':', i);
    if (j == std::string::npos) j = fields.size();
    if (j > i) v.push_back(std::stol(fields.substr(i, j - i)));
    i = j + 1;
  }
  ASSERT_EQ(v.size(), 4u) << fields;
  long pid = v[0], pgid = v[1], tpgid = v[2], sid = v[3];
  EXPECT_EQ(pgid, pid) << "a group of its own";
  EXPECT_EQ(tpgid, pgid) << "the foreground job";
  EXPECT_NE(pgid, sid) << "not the shell's group";

  page->write(id, "\x1a");
  EXPECT_TRUE(page->wait_output(id, "Stopped")) << page->output(id);
  EXPECT_TRUE(page->wait_meta(id, "prompt", "A")) << page->output(id);
  page->write(id, "fg\n");
  page->write(id, "go\n");
  EXPECT_TRUE(page->wait_output(id, "resumed-go")) << page->output(id);
}

// The agents' search follows the user's start-up files while the program
// runs: a PATH line added to ~/.profile, and PATH set in ~/.bashrc for
// interactive shells only, as nvm does.
TEST_F(Panes, ProfileAndInteractivePathChangesReachDetectionAndTheInstaller) {
  auto installed = [&](const std::string& agent) -> std::optional<std::string> {
    auto a = call_command("list_profiles", Json::object(), &page->state);
    EXPECT_TRUE(a && a->ok);
    Json list = Json::parse(a->json);
    for (const auto& entry : list["agents"])
      if (entry["id"] == agent && entry["installed"] == true) return entry["path"].get<std::string>();
    return std::nullopt;
  };
  auto eventually = [&](const std::string& agent) {
    for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end;) {
      if (auto p = installed(agent)) return p;
      std::this_thread::sleep_for(100ms);
    }
    return installed(agent);
  };
  // Should the search fail, these answer in place of the real installers.
  test::write_script(home / "guard/npm", "exit 9\n");
  test::write_script(home / "guard/curl", "exit 9\n");
  write_file(home / ".profile", test::own_profile("export PATH=\"$HOME/guard:$PATH\"\n"));
  write_file(home / ".bashrc", "case $- in *i*) ;; *) return ;; esac\n");
  test::write_script(home / "tools/amp", "echo amp 1\n");
  test::write_script(home / "nvm/bin/crush", "echo crush 1\n");
  ASSERT_EQ(installed("amp"), std::nullopt);
  ASSERT_EQ(installed("crush"), std::nullopt);

  write_file(home / ".profile",
             test::own_profile("export PATH=\"$HOME/guard:$PATH\"\nexport PATH=\"$HOME/tools:$PATH\"\n"));
  EXPECT_EQ(eventually("amp"), (home / "tools/amp").string());
  write_file(home / ".bashrc", "case $- in *i*) ;; *) return ;; esac\nexport PATH=\"$HOME/nvm/bin:$PATH\"\n");
  EXPECT_EQ(eventually("crush"), (home / "nvm/bin/crush").string());

  uint32_t id = page->spawn_ok(Json{{"profileId", "nope"}, {"cols", 80}, {"rows", 24}, {"install", "crush"}});
  EXPECT_TRUE(page->wait_output(id, "Crush is already installed: " + (home / "nvm/bin/crush").string()))
      << page->output(id);
  EXPECT_EQ(page->wait_exit(id), Json(0));
}

// The program started from a terminal whose PATH holds an agent that the
// user's shell does not: a pane could not run it, so it is not offered.
TEST_F(Panes, AnAgentOnlyOnTheProgramsOwnPathIsNotOffered) {
  test::write_script(home / "elsewhere/opencode", "echo opencode-ran\n");
  ScopedEnv own_path("PATH", (home / "elsewhere").string() + ":" + test::kMachinePath);
  forget_program_search_for_tests();
  auto opencode = [&] {
    auto a = call_command("list_profiles", Json::object(), &page->state);
    EXPECT_TRUE(a && a->ok);
    Json list = Json::parse(a->json);
    for (const auto& entry : list["agents"])
      if (entry["id"] == "opencode") return entry;
    return Json();
  };
  EXPECT_EQ(opencode()["installed"], false);
  uint32_t id = page->spawn_ok(shell_req("bash", home));
  page->write(id, "command -v opencode || echo no-opencode-here\r");
  EXPECT_TRUE(page->wait_output(id, "no-opencode-here")) << page->output(id);

  // Once the user's shell finds it, so does the catalog.
  write_file(home / ".profile", test::own_profile("export PATH=\"$HOME/elsewhere:$PATH\"\n"));
  Json found;
  for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end;) {
    found = opencode();
    if (found["installed"] == true) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(found["installed"], true);
  EXPECT_EQ(found["command"], "opencode");
}
class NodeReleases {
 public:
  NodeReleases(const fs::path& dir, const std::string& version, const std::string& arch, bool tamper) {
    auto openssl = platform::resolve_program("openssl", std::nullopt);
    EXPECT_TRUE(openssl);
    cert_ = dir / "cert.pem";
    fs::path key = dir / "key.pem";
    platform::ProcessOptions o;
    o.argv = {openssl->string(), "req",        "-x509", "-newkey",       "rsa:2048", "-nodes",
              "-days",           "1",          "-subj", "/CN=127.0.0.1", "-addext",  "subjectAltName=IP:127.0.0.1",
              "-keyout",         key.string(), "-out",  cert_.string()};
    auto made = platform::run_process(o);
    EXPECT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());

    // A Node.js whose npm installs a program that runs.
    std::string name = "node-" + version + "-linux-" + arch;
    fs::path tree = dir / "tree" / name;
    test::write_script(tree / "bin/node", "echo " + version + "\n");
    test::write_script(tree / "bin/npm",
                       "prefix=$(cd \"$(dirname \"$0\")/..\" && pwd)\n"
                       "case $1 in prefix) echo \"$prefix\"; exit 0 ;; esac\n"
                       "mkdir -p \"$prefix/bin\"\n"
                       "printf '#!/bin/sh\\necho \"qwen-ran $*\"\\n' >\"$prefix/bin/qwen\"\n"
                       "chmod +x \"$prefix/bin/qwen\"\n");
    fs::path tarball = dir / (name + ".tar.gz");
    o.argv = {"tar", "-czf", tarball.string(), "-C", (dir / "tree").string(), name};
    made = platform::run_process(o);
    EXPECT_TRUE(made && made->exit_code == 0);
    std::string bytes = test::read_file(tarball);
    o.argv = {"sha256sum", tarball.string()};
    made = platform::run_process(o);
    EXPECT_TRUE(made && made->exit_code == 0);
    std::string sum = made->out.substr(0, 64);
    if (tamper) sum[0] = sum[0] == '0' ? '1' : '0';
    std::string shasums = std::string(64, 'a') + "  node-" + version + "-linux-other.tar.gz\n" + sum + "  " + name +
                          ".tar.gz\n";
    std::string index =
        "version\tdate\tfiles\tnpm\tv8\tuv\tzlib\topenssl\tmodules\tlts\tsecurity\n"
        "v99.0.0\t2026-01-01\tlinux-" +
        arch + ",src\t11.0.0\t13.0\t1.50\t1.3\t3.5\t140\t-\t-\n" + version + "\t2025-12-01\theaders,linux-" + arch +
        ",src\t10.9.0\t12.4\t1.49\t1.3\t3.0\t127\tKrypton\t-\n";

    server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key.c_str());
    server_->Get("/dist/index.tab",
                 [index](const httplib::Request&, httplib::Response& r) { r.set_content(index, "text/plain"); });
    server_->Get("/dist/" + version + "/SHASUMS256.txt",
                 [shasums](const httplib::Request&, httplib::Response& r) { r.set_content(shasums, "text/plain"); });
    server_->Get("/dist/" + version + "/" + name + ".tar.gz",
                 [bytes](const httplib::Request&, httplib::Response& r) { r.set_content(bytes, "application/gzip"); });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket listens already; stop() needs the loop to be running.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(1ms);
  }
  ~NodeReleases() {
    server_->stop();
    thread_.join();
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_) + "/dist"; }
  const fs::path& cert() const { return cert_; }

 private:
  fs::path cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = -1;
};

std::string node_arch() {
  auto r = platform::run_process(platform::ProcessOptions{{"uname", "-m"}});
  std::string m = r ? r->out.substr(0, r->out.find('\n')) : "";
  if (m == "x86_64") return "x64";
  if (m == "aarch64") return "arm64";
  return m;
}

// Stock Debian: Node.js too old for the agent. The installer brings the
// current LTS for the user, checked against the release's checksum list,
// and the agent it installs is found and runs without a restart.
TEST_F(Panes, InstallBringsNodeAndTheAgentRunsAtOnce) {
  for (bool tamper : {true, false}) {
    SCOPED_TRACE(tamper ? "tampered" : "good");
    fs::remove_all(home);
    fs::create_directories(home);
    TempDir served;
    NodeReleases releases(served.path(), "v24.99.0", node_arch(), tamper);
    set_node_dist_for_tests(releases.base());
    ScopedEnv trust("CURL_CA_BUNDLE", releases.cert().string());
    test::write_script(home / "old-node/node", "echo v18.19.0\n");
    write_file(home / ".profile", test::own_profile("export PATH=\"$HOME/old-node:$PATH\"\n"));

    uint32_t id = page->spawn_ok(Json{{"profileId", "nope"}, {"cols", 200}, {"rows", 24}, {"install", "qwen"}});
    auto code = page->wait_exit(id, 60s);
    set_node_dist_for_tests(std::nullopt);
    std::string out = page->output(id);
    fs::path node_home = home / ".local/lib/nodejs";
    EXPECT_NE(out.find("Node.js 18 is too old for Qwen Code."), std::string::npos) << out;
    EXPECT_NE(out.find("Checking its SHA-256 against the release's checksum list."), std::string::npos) << out;
    if (tamper) {
      EXPECT_EQ(code, Json(1)) << out;
      EXPECT_NE(out.find("doesn't match the SHA-256 checksum the release lists. Nothing was installed."),
                std::string::npos)
          << out;
      EXPECT_FALSE(fs::exists(node_home));
      continue;
    }
    EXPECT_EQ(code, Json(0)) << out;
    EXPECT_NE(out.find("Checksum matches."), std::string::npos) << out;
    EXPECT_NE(out.find("Node.js 24 installed."), std::string::npos) << out;
    EXPECT_NE(out.find("OK Qwen Code is installed: qwen-ran --version"), std::string::npos) << out;

    auto profiles = call_command("list_profiles", Json::object(), &page->state);
    ASSERT_TRUE(profiles && profiles->ok);
    Json qwen;
    Json list = Json::parse(profiles->json);
    for (const auto& a : list["agents"])
      if (a["id"] == "qwen") qwen = a;
    EXPECT_EQ(qwen["installed"], true) << profiles->json;
    EXPECT_EQ(qwen["path"], (node_home / "bin/qwen").string()) << qwen.dump();

    uint32_t agent = page->spawn_ok(
        Json{{"profileId", "bash"}, {"agentId", "qwen"}, {"cwd", root.path().string()}, {"cols", 100}, {"rows", 30}});
    EXPECT_TRUE(page->wait_output(agent, "qwen-ran")) << page->output(agent);
  }
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Programs typed into a shell pane, one after another: each prints
// "<word>-ready", waits for a line and prints "<word>-bye". The agent the
// pane's foreground program is named as while it runs (none: no agent), and
// the shell's again once it has ended; `seen` counts the names so far.
struct Typed {
  std::string line;
  std::string word;
  std::string agent;
};

void type_each(Page& page, uint32_t id, const std::vector<Typed>& typed, std::map<std::string, size_t>& seen) {
  for (const auto& c : typed) {
    page.write(id, c.line + "\n");
    ASSERT_TRUE(page.wait_output(id, c.word + "-ready")) << page.output(id);
    if (!c.agent.empty()) EXPECT_TRUE(page.wait_meta_times(id, "agent", c.agent, ++seen[c.agent])) << c.line;
    page.write(id, "x\n");
    ASSERT_TRUE(page.wait_output(id, c.word + "-bye")) << page.output(id);
    if (!c.agent.empty()) EXPECT_TRUE(page.wait_meta_times(id, "agent", "", ++seen[""])) << c.line;
  }
}

// Agents typed into a shell are named by the terminal's foreground program,
// whatever they print: a script on PATH, a node launcher running an agent's
// package, a `#!/usr/bin/env node` script. Once the shell has the terminal
// back the pane is a shell again.
TEST_F(Panes, TypedAgentsAreNamedByTheForegroundProgram) {
  fs::path bin = root / "bin";
  // The launcher is a stand-in named node: bash runs the "scripts" below.
  fs::create_directories(bin);
  fs::create_symlink("/bin/bash", bin / "node");
  const std::string body = "echo \"$1-ready\"\nread line\necho \"$1-bye\"\n";
  test::write_script(bin / "qwen", body);
  test::write_file(bin / "kilo", "#!/usr/bin/env node\n" + body);
  fs::permissions(bin / "kilo", fs::perms::owner_all);
  test::write_file(root / "lib/node_modules/@openai/codex/bin/codex.js", body);
  // A program that is no agent names nothing.
  test::write_script(bin / "notes", body);

  uint32_t id = page->spawn_ok(shell_req("bash", root.path()));
  ASSERT_TRUE(page->wait_meta(id, "prompt", "A")) << page->output(id);
  page->write(id, "export PATH='" + bin.string() + "':$PATH\n");
  std::map<std::string, size_t> seen;
  type_each(*page, id,
            {
                {"qwen one", "one", "qwen"},
                {"node '" + (root / "lib/node_modules/@openai/codex/bin/codex.js").string() + "' two", "two", "codex"},
                {"kilo three", "three", "kilo"},
                {"notes four", "four", ""},
                {"qwen five", "five", "qwen"},
            },
            seen);
  EXPECT_EQ(page->meta_values(id, "agent"),
            (std::vector<std::string>{"qwen", "", "codex", "", "kilo", "", "qwen", ""}));
}

// An agent started again at once after it quit, before the terminal was
// looked at while the shell had it (the shell's prompt between them ends the
// first on the page), is named again: a new run of the same agent.
TEST_F(Panes, AnAgentStartedAgainAtOnceIsNamedAgain) {
  fs::path bin = root / "bin";
  test::write_script(bin / "qwen", "echo \"$1-ready\"\nread line\necho \"$1-bye\"\n");
  uint32_t id = page->spawn_ok(shell_req("bash", root.path()));
  ASSERT_TRUE(page->wait_meta(id, "prompt", "A")) << page->output(id);
  page->write(id, "export PATH='" + bin.string() + "':$PATH\n");
  page->write(id, "qwen one\n");
  ASSERT_TRUE(page->wait_output(id, "one-ready")) << page->output(id);
  ASSERT_TRUE(page->wait_meta_times(id, "agent", "qwen", 1));
  // Its answer and the next run's line in one write: the prompt between
  // them and the next run's output come out together.
  page->write(id, "x\nqwen two\n");
  ASSERT_TRUE(page->wait_output(id, "two-ready")) << page->output(id);
  EXPECT_TRUE(page->wait_meta_times(id, "agent", "qwen", 2)) << testing::PrintToString(page->meta_values(id, "agent"));
  page->write(id, "x\n");
  EXPECT_TRUE(page->wait_meta_times(id, "agent", "", 1));
}

// Agents the user added are named as the built-in ones, however they are
// typed: a node program behind npm's link with settings and arguments before
// and after it, the same program by its script, a python script by its
// folder, a script by its full path. The shell pane started before the
// agents were listed, as the first pane does, and one was added later.
TEST_F(Panes, CustomAgentsTypedIntoAShellAreNamedWhenTheyRun) {
  fs::path bin = root / "bin";
  fs::create_directories(bin);
  // Stand-ins named node and python3: bash runs the "scripts" below.
  fs::create_symlink("/bin/bash", bin / "node");
  fs::create_symlink("/bin/bash", bin / "python3");
  const std::string body = "echo \"$1-ready\"\nread line\necho \"$1-bye\"\n";
  fs::path cli = root / "prefix/lib/node_modules/@acme/coder/dist/cli.js";
  write_file(cli, "#!/usr/bin/env node\n" + body);
  fs::permissions(cli, fs::perms::owner_all);
  fs::create_directories(root / "prefix/bin");
  fs::create_symlink("../lib/node_modules/@acme/coder/dist/cli.js", root / "prefix/bin/acme-coder");
  write_file(root / "tools/helper.py", "#!/usr/bin/env python3\n" + body);
  fs::permissions(root / "tools/helper.py", fs::perms::owner_all);
  test::write_script(root / "opt/agent.sh", body);
  write_file(home / ".profile",
             test::own_profile("export PATH='" + bin.string() + "':'" + (root / "prefix/bin").string() + "':$PATH\n"));

  uint32_t id = page->spawn_ok(shell_req("bash", root.path()));
  ASSERT_TRUE(page->wait_meta(id, "prompt", "A")) << page->output(id);
  Json custom = Json::array({Json{{"id", "coder"}, {"name", "Acme Coder"}, {"command", "acme-coder --verbose"}},
                             Json{{"id", "helper"}, {"name", "Helper"}, {"command", "python3 tools/helper.py --all"}}});
  // Listed once the panes' PATH holds the program.
  auto listed = [&] {
    auto a = call_command("list_profiles", Json{{"customAgents", custom}}, &page->state);
    EXPECT_TRUE(a && a->ok) << (a ? a->json : "");
    Json list = Json::parse(a->json);
    for (const auto& entry : list["agents"])
      if (entry["id"] == "coder") return !entry["path"].is_null();
    return false;
  };
  for (auto end = std::chrono::steady_clock::now() + 15s; !listed() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(listed());
  std::map<std::string, size_t> seen;
  type_each(*page, id,
            {
                {"acme-coder one", "one", "coder"},
                {"ACME_MODE=slow acme-coder two", "two", "coder"},
                {"node '" + cli.string() + "' three", "three", "coder"},
                {"./tools/helper.py four", "four", "helper"},
            },
            seen);
  // Added while the shell runs.
  std::string by_path = "'" + (root / "opt/agent.sh").string() + "'";
  custom.push_back(Json{{"id", "pathy"}, {"name", "Pathy"}, {"command", by_path + " --x"}});
  ASSERT_TRUE(listed());
  type_each(*page, id,
            {
                {by_path + " five", "five", "pathy"},
                {"python3 '" + (root / "tools/helper.py").string() + "' six", "six", "helper"},
            },
            seen);
  EXPECT_EQ(page->meta_values(id, "agent"),
            (std::vector<std::string>{"coder", "", "coder", "", "coder", "", "helper", "", "pathy", "", "helper", ""}));
}

// Two Codex panes in one folder: each learns the id of its own conversation
// from the file its agent holds open, and each resumes by that id.
TEST_F(Panes, EachCodexPaneResumesItsOwnConversation) {
  test::ScopedEnv codex_home("CODEX_HOME", std::nullopt);
  test::write_script(home / ".npm-global/bin/codex",
                     "if [ \"$1\" = resume ]; then id=$2; else id=$(cat /proc/sys/kernel/random/uuid); fi\n"
                     "d=$HOME/.codex/sessions/2026/12/14; mkdir -p \"$d\"\n"
                     "exec 3>>\"$d/rollout-2026-12-14T10-00-00-$id.jsonl\"\n"
                     "echo \"codex-args:[$*]\"\nread line\n");
  Json req{{"profileId", "bash"}, {"agentId", "codex"}, {"cwd", root.path().string()}, {"cols", 100}, {"rows", 30}};
  uint32_t first = page->spawn_ok(req);
  uint32_t second = page->spawn_ok(req);
  std::map<uint32_t, std::string> ids;
  for (uint32_t pane : {first, second}) {
    ASSERT_TRUE(page->wait_output(pane, "codex-args:[]")) << page->output(pane);
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (page->meta_values(pane, "session").empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    auto reported = page->meta_values(pane, "session");
    ASSERT_EQ(reported.size(), 1u) << pane;
    ids[pane] = reported[0];
  }
  EXPECT_NE(ids[first], ids[second]);
  resume_each(req, ids, [](const std::string& id) { return "codex-args:[resume " + id + "]"; });
}

// Codex as it runs now: the first Codex starts a server in a session of its
// own that every later Codex uses too (while it runs); it holds every conversation file
// open, and writes a conversation's file at its first prompt: its folder,
// then each prompt as it comes. The Codexes in the panes hold none.
const char* kCodexWithServer = R"SH(
[ -n "$BASH_VERSION" ] || exec /bin/bash "$0" "$@"
s=$HOME/.codex/server; mkdir -p "$s"
p=$(cat "$s/pid" 2>/dev/null); state=$(sed 's/.*) //' "/proc/${p:-0}/stat" 2>/dev/null | cut -c1)
if [ -z "$state" ] || [ "$state" = Z ]; then
  setsid bash -c 'echo $$ >"$0/pid"; while [ -d "$0" ]; do for r in "$0"/req-*; do [ -e "$r" ] || continue
    exec {fd}>>"$(cat "$r")"; rm -f "$r"; done; sleep 0.05; done' "$s" </dev/null >/dev/null 2>&1 &
fi
if [ "$1" = resume ]; then id=$2; f=$(ls $HOME/.codex/sessions/*/*/*/*$id.jsonl); echo "codex-resumed:$id"
else id=$(cat /proc/sys/kernel/random/uuid)
  f=$HOME/.codex/sessions/$(date -u +%Y/%m/%d)/rollout-$(date -u +%Y-%m-%dT%H-%M-%S)-$id.jsonl; echo "codex-id:$id"; fi
while read -r line; do
  [ "$line" = /quit ] && { echo codex-bye; exit 0; }
  if [ ! -e "$f" ]; then mkdir -p "${f%/*}"
    printf '{"type":"session_meta","payload":{"id":"%s","cwd":"%s"}}\n' "$id" "$PWD" >>"$f"
    echo "$f" >"$s/req-$$"; while [ -e "$s/req-$$" ]; do sleep 0.02; done; fi
  printf '{"type":"event_msg","payload":{"type":"user_message","message":"%s"}}\n' "$line" >>"$f"
  echo "answer:$line"
done
)SH";

// The id a stand-in Codex printed after `marker`.
std::string printed_id(const std::string& out, const std::string& marker) {
  auto at = out.find(marker);
  return at == std::string::npos ? std::string() : out.substr(at + marker.size(), 36);
}

// Three Codex panes in one folder, the second started while the first runs,
// the third after the first quit: the shared server proves nothing, the
// prompt typed in each pane tells its conversation. Each comes back to its
// own through two restarts; two panes given the same words first are told
// apart only by words of their own.
TEST_F(Panes, EachCodexPaneOfASharedServerResumesItsOwnConversation) {
  test::ScopedEnv codex_home("CODEX_HOME", std::nullopt);
  test::write_script(home / ".npm-global/bin/codex", kCodexWithServer);
  Json req{{"profileId", "bash"}, {"agentId", "codex"}, {"cwd", root.path().string()}, {"cols", 100}, {"rows", 30}};
  std::map<uint32_t, std::string> ids;
  auto start = [&] {
    uint32_t pane = page->spawn_ok(req);
    EXPECT_TRUE(page->wait_output(pane, "codex-id:")) << page->output(pane);
    ids[pane] = printed_id(page->output(pane), "codex-id:");
    return pane;
  };
  auto prompt = [&](uint32_t pane, const std::string& text) {
    page->write(pane, text + "\r");
    EXPECT_TRUE(page->wait_output(pane, "answer:" + text)) << page->output(pane);
  };
  uint32_t first = start();
  prompt(first, "the first pane's question");
  ASSERT_TRUE(page->wait_meta(first, "session", ids[first]));
  uint32_t second = start();
  prompt(second, "a question of the second pane");
  ASSERT_TRUE(page->wait_meta(second, "session", ids[second]));
  page->write(first, "/quit\r");
  ASSERT_TRUE(page->wait_output(first, "codex-bye")) << page->output(first);
  uint32_t third = start();
  prompt(third, "the third pane asks, the first gone");
  ASSERT_TRUE(page->wait_meta(third, "session", ids[third]));
  // The same words first in two panes: neither's until each says its own.
  uint32_t fourth = start(), fifth = start();
  prompt(fourth, "the very same words");
  prompt(fifth, "the very same words");
  prompt(fourth, "words only the fourth pane says");
  prompt(fifth, "and the fifth its own");
  EXPECT_TRUE(page->wait_meta(fourth, "session", ids[fourth]));
  EXPECT_TRUE(page->wait_meta(fifth, "session", ids[fifth]));
  for (const auto& [pane, id] : ids)
    EXPECT_EQ(page->meta_values(pane, "session"), std::vector<std::string>{id}) << pane;
  std::set<std::string> distinct;
  for (const auto& [pane, id] : ids) distinct.insert(id);
  EXPECT_EQ(distinct.size(), ids.size());

  // Two restarts: each pane starts again on its own conversation and keeps it
  // through a prompt.
  std::map<uint32_t, std::string> kept;
  for (const auto& [pane, id] : ids) kept[pane] = id;
  for (int restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE("restart " + std::to_string(restart));
    kill_all_panes(page->ptys);
    std::map<uint32_t, std::string> resumed;
    for (const auto& [pane, id] : kept) {
      Json again = req;
      again["resume"] = true;
      again["sessionId"] = id;
      uint32_t back = page->spawn_ok(again);
      ASSERT_TRUE(page->wait_output(back, "codex-resumed:" + id)) << page->output(back);
      resumed[back] = id;
    }
    for (const auto& [pane, id] : resumed) prompt(pane, "back again, restart " + std::to_string(restart) + " of " + id);
    // Once the watcher has seen every prompt: a new conversation of the last
    // pane, proven by its prompt, and every other pane still on its own.
    uint32_t newest = resumed.rbegin()->first;
    page->write(newest, "/quit\r");
    ASSERT_TRUE(page->wait_output(newest, "codex-bye")) << page->output(newest);
    page->write(newest, "~/.npm-global/bin/codex\r");
    ASSERT_TRUE(page->wait_output(newest, "codex-id:")) << page->output(newest);
    std::string fresh = printed_id(page->output(newest), "codex-id:");
    prompt(newest, "a new conversation after restart " + std::to_string(restart));
    ASSERT_TRUE(page->wait_meta(newest, "session", fresh));
    for (const auto& [pane, id] : resumed) {
      auto want = std::vector<std::string>{id};
      if (pane == newest) want.push_back(fresh);
      EXPECT_EQ(page->meta_values(pane, "session"), want) << pane;
    }
    resumed[newest] = fresh;
    kept = resumed;
  }
}

// After a restart the server may be started by a pane starting afresh and
// open the conversation another pane resumes before that pane's own new one:
// the old conversation stays the resuming pane's, the fresh pane gets its own
// by its prompt.
TEST_F(Panes, ASharedServerInAFreshPaneHoldingAResumedConversation) {
  test::ScopedEnv codex_home("CODEX_HOME", std::nullopt);
  test::write_script(home / ".npm-global/bin/codex", kCodexWithServer);
  const std::string old_id = "019a2b4c-1111-7abc-8def-0123456789ab";
  test::write_file(home / ".codex/sessions/2026/12/14" / ("rollout-2026-12-14T10-00-00-" + old_id + ".jsonl"),
                   R"({"type":"session_meta","payload":{"cwd":")" + root.path().string() + "\"}}\n");
  Json req{{"profileId", "bash"}, {"agentId", "codex"}, {"cwd", root.path().string()}, {"cols", 100}, {"rows", 30}};
  uint32_t fresh = page->spawn_ok(req);
  ASSERT_TRUE(page->wait_output(fresh, "codex-id:")) << page->output(fresh);
  std::string new_id = printed_id(page->output(fresh), "codex-id:");
  Json again = req;
  again["resume"] = true;
  again["sessionId"] = old_id;
  uint32_t resumed = page->spawn_ok(again);
  ASSERT_TRUE(page->wait_output(resumed, "codex-resumed:" + old_id)) << page->output(resumed);
  page->write(resumed, "more for the old one\r");
  ASSERT_TRUE(page->wait_output(resumed, "answer:more for the old one")) << page->output(resumed);
  page->write(fresh, "the fresh pane's first words\r");
  ASSERT_TRUE(page->wait_output(fresh, "answer:the fresh pane's first words")) << page->output(fresh);
  EXPECT_TRUE(page->wait_meta(fresh, "session", new_id));
  // What the watcher would report besides has been reported by then.
  ASSERT_TRUE(watcher_looked_again());
  EXPECT_EQ(page->meta_values(fresh, "session"), std::vector<std::string>{new_id});
  EXPECT_EQ(page->meta_values(resumed, "session"), std::vector<std::string>{old_id});
}

// Two OpenCode panes in one folder: OpenCode loads the integration's plugin
// from the configuration it is given, which writes the id of each
// conversation it starts to the pane's own file; each pane resumes by it.
TEST_F(Panes, EachOpenCodePaneResumesTheConversationItReported) {
  test::ScopedEnv config("OPENCODE_CONFIG_CONTENT", std::nullopt);
  // The plugin's part played by the script: the file the configuration names
  // must be the plugin, and the id goes where the variable says.
  test::write_script(
      home / ".npm-global/bin/opencode",
      "url=$(printf %s \"$OPENCODE_CONFIG_CONTENT\" | sed 's/.*file:\\/\\/\\([^\"]*\\).*/\\1/')\n"
      "grep -q CORVANE_CONVERSATION_FILE \"$url\" || echo no-plugin\n"
      "if [ \"$1\" = --session ]; then id=$2; else id=ses_$(tr -dc a-zA-Z0-9 </dev/urandom | head -c 20)\n"
      "  printf %s \"$id\" >\"$CORVANE_CONVERSATION_FILE\"; fi\n"
      "echo \"opencode-args:[$*] $id\"\nread line\n");
  Json req{{"profileId", "bash"}, {"agentId", "opencode"}, {"cwd", root.path().string()}, {"cols", 100}, {"rows", 30}};
  uint32_t first = page->spawn_ok(req);
  uint32_t second = page->spawn_ok(req);
  std::map<uint32_t, std::string> ids;
  for (uint32_t pane : {first, second}) {
    ASSERT_TRUE(page->wait_output(pane, "opencode-args:[] ses_")) << page->output(pane);
    auto out = page->output(pane);
    EXPECT_EQ(out.find("no-plugin"), std::string::npos) << out;
    ids[pane] = out.substr(out.find("opencode-args:[] ") + 17, 24);
    EXPECT_TRUE(page->wait_meta(pane, "session", ids[pane])) << ids[pane];
  }
  EXPECT_NE(ids[first], ids[second]);
  auto files = [&] {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(root / "run/corvane/shell-integration/conversations", ec), end; !ec && it != end;
         it.increment(ec))
      found.push_back(it->path());
    return found;
  };
  EXPECT_EQ(files().size(), 2u);
  resume_each(req, ids, [](const std::string& id) { return "opencode-args:[--session " + id + "]"; });
  // A pane's file goes with the pane.
  kill_all_panes(page->ptys);
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!files().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(files().empty());
}

// Pi keeps a conversation in the file --session names, made at its first
// answer: the pane names it at start and continues it by the same name.
TEST_F(Panes, PiContinuesTheFileItWasStartedOn) {
  test::ScopedEnv dir("PI_CODING_AGENT_DIR", std::nullopt);
  test::write_script(home / ".npm-global/bin/pi",
                     "was=new; [ -e \"$2\" ] && was=continued\n"
                     "mkdir -p \"${2%/*}\"; echo answer >>\"$2\"\n"
                     "echo \"pi-file:$2 $was\"\nread line\n");
  Json req{{"profileId", "bash"}, {"agentId", "pi"}, {"cwd", root.path().string()}, {"cols", 300}, {"rows", 30}};
  uint32_t first = page->spawn_ok(req);
  uint32_t second = page->spawn_ok(req);
  std::map<uint32_t, std::string> ids;
  for (uint32_t pane : {first, second}) {
    ASSERT_TRUE(page->wait_output(pane, ".jsonl new")) << page->output(pane);
    auto ids_seen = page->meta_values(pane, "session");
    ASSERT_EQ(ids_seen.size(), 1u);
    ids[pane] = ids_seen[0];
    EXPECT_NE(page->output(pane).find("/.pi/agent/sessions/--"), std::string::npos) << page->output(pane);
    EXPECT_NE(page->output(pane).find(ids[pane] + ".jsonl"), std::string::npos) << page->output(pane);
  }
  EXPECT_NE(ids[first], ids[second]);
  resume_each(req, ids, [](const std::string& id) { return id + ".jsonl continued"; });
}

}  // namespace
}  // namespace corvane
