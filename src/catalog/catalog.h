#pragma once
// The catalog of shells and agents: what is installed on this machine and how
// each is started. pty_spawn resolves the page's ids against it.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvane {

struct ShellProfile {
  std::string id;
  std::string name;
  std::string kind;  // "bash", "zsh", "fish", "sh", "pwsh" or "other"
  std::string program;
  std::vector<std::string> args;
};

struct AgentProfile {
  std::string id;
  std::string name;
  std::string command;  // sh command text that starts the agent
  bool installed = false;
  std::optional<std::string> path;
  std::string install_hint;
  std::optional<std::string> resume_args;
};

struct Profiles {
  std::vector<ShellProfile> shells;
  std::vector<AgentProfile> agents;
  std::optional<std::string> editor;
};

struct CustomAgent {
  std::string id;
  std::string name;
  std::string command;
};

// A row of the built-in agent table.
struct AgentDef {
  std::string_view id;
  std::string_view name;
  std::vector<std::string_view> commands;  // program names, tried in order
  std::string_view args;                   // appended to the command
  std::string_view install_hint;
  // Extra folders searched when the program is not on PATH: "~/..." is under
  // the home folder, "$XDG_DATA_HOME/..." under the user data folder,
  // "$NPM_PREFIX/..." under npm's global folder.
  std::vector<std::string_view> dirs;
  std::optional<std::string_view> resume_args;
};

struct AgentMatcher;

// How the shell panes' watchers tell an agent from its process, made from
// the agent list whenever it is replaced; shared with the watchers, which
// may outlive the catalog.
struct WatchedAgents {
  std::mutex lock;
  std::shared_ptr<const AgentMatcher> matcher;  // none: the built-in agents alone
};

// The shared catalog. An empty list has not been detected yet; lists are
// replaced whole (the agents by set_agents). Lock order: shells before
// agents, agents before watched.
struct Catalog {
  std::mutex shells_lock;
  std::vector<ShellProfile> shells;
  std::mutex agents_lock;
  std::vector<AgentProfile> agents;
  std::shared_ptr<WatchedAgents> watched = std::make_shared<WatchedAgents>();
};

const std::vector<AgentDef>& agent_table();

// What detection looks at; detection_context() gives the real machine's.
struct DetectionContext {
  std::function<std::optional<std::filesystem::path>(const std::string&)> find;  // program on the panes' PATH
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> data_home;
  std::optional<std::filesystem::path> login_shell;
  std::optional<std::filesystem::path> npm_prefix;  // `npm prefix -g`
  std::filesystem::path pwsh_fallback;  // where the PowerShell package installs
};
DetectionContext detection_context();

// Where the agent installer puts Node.js when the system's is missing or too
// old, and the npm packages that Node.js installs globally.
inline constexpr std::string_view kUserNodeDir = "~/.local/lib/nodejs";
// The folders an npm-installed agent may land in besides PATH: npm's global
// folder, the user prefix used when that is not writable, our Node.js.
inline constexpr std::string_view kNpmGlobalBin = "$NPM_PREFIX/bin";
inline constexpr std::string_view kNpmUserBin = "~/.npm-global/bin";
inline constexpr std::string_view kUserNodeBin = "~/.local/lib/nodejs/bin";

// `npm prefix -g` on the fresh PATH, asked again only when npm or its
// configuration changed, also across runs; none without npm.
std::optional<std::filesystem::path> npm_global_prefix();
void forget_npm_prefix_for_tests();

// "~/x", "$XDG_DATA_HOME/x" and "$NPM_PREFIX/x" made absolute; none when the
// base is unknown.
std::optional<std::filesystem::path> expand_dir(std::string_view dir, const DetectionContext& ctx);

std::vector<ShellProfile> detect_shells(const DetectionContext& ctx);
std::vector<AgentProfile> detect_agents(const std::vector<CustomAgent>& custom, const DetectionContext& ctx);
std::vector<ShellProfile> detect_shells();
std::vector<AgentProfile> detect_agents(const std::vector<CustomAgent>& custom);

// The first of code, cursor, windsurf, zed on the fresh PATH.
std::optional<std::string> detect_editor();

Profiles build_profiles(const std::vector<CustomAgent>& custom);

// Paths for the page: invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

OJson to_json(const ShellProfile& shell);
OJson to_json(const AgentProfile& agent);
OJson to_json(const Profiles& profiles);

// A CustomAgent from its JSON form (an object or an array of three texts);
// the error is the reader's reason.
Result<CustomAgent> read_custom_agent(const Json& value);

}  // namespace corvane
