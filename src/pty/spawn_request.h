#pragma once
// pty_spawn's request and its resolution into a SpawnSpec: a shell of the
// catalog, an agent run through the user's POSIX shell (optionally on a model
// provider, optionally resuming), or an agent's installer.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "core/result.h"
#include "providers/provider_launch.h"
#include "pty/spawn.h"

namespace corvane {

struct SpawnRequest {
  std::string profile_id;
  std::optional<std::string> agent_id;
  std::optional<std::string> cwd;
  std::optional<bool> resume;
  uint16_t cols = 0;
  uint16_t rows = 0;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> install;
  std::optional<std::string> session_id;  // the pane's conversation, continued when resuming
};

// An object or an array of nine elements; the error is the reader's reason.
// The session id is read from the object form only.
Result<SpawnRequest> read_spawn_request(const Json& value);

// What resolution calls out to; spawn_hooks() gives the real ones.
struct SpawnHooks {
  std::function<std::vector<ShellProfile>()> detect_shells;
  std::function<std::vector<AgentProfile>()> detect_agents;  // built-in agents only
  std::function<ProviderOutcome(const std::string& provider, const std::string& agent, const std::string& model)>
      provider_launch;
  std::function<Result<std::filesystem::path>()> integration_dir;
};
SpawnHooks spawn_hooks();

// The pane that installs agent id: /bin/sh running its installer script.
Result<SpawnSpec> install_spec(std::string_view id, uint16_t cols, uint16_t rows);

// The SpawnSpec for start_pty, or the error text for the page. Fills an empty
// catalog list on the way; never holds a catalog lock while detecting.
Result<SpawnSpec> resolve_spawn(Catalog& catalog, const SpawnRequest& req, const SpawnHooks& hooks);

// The agent launch script run by the shell integration: the title, then
// the command line, with agent_env set for that command alone.
std::string agent_launch_script(const std::string& name, const std::string& command_line,
                                const std::vector<std::pair<std::string, std::string>>& agent_env = {});

}  // namespace corvane
