#pragma once
// Token usage of an agent's current conversation, read from the logs that
// Claude Code and Codex keep under the user's home folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane {

struct AgentUsage {
  uint64_t tokens = 0;
  uint64_t output = 0;
  std::optional<double> plan_percent;
  std::optional<uint64_t> plan_resets_at;  // Unix ms
};

// None when no log is found or it cannot be read.
std::optional<AgentUsage> scan_agent_logs(std::string_view agent, std::string_view cwd, uint64_t since_ms);
// The same below a given home folder.
std::optional<AgentUsage> scan_agent_logs_in(const std::filesystem::path& home, std::string_view agent,
                                             std::string_view cwd, uint64_t since_ms);

OJson agent_usage_json(const AgentUsage& usage);

// Folder names compared the way the agents' logs are matched to a pane.
std::string normalize_cwd(std::string_view cwd);
// The Claude Code project folder name for a working folder.
std::string claude_project_name(std::string_view cwd);

}  // namespace corvane
