/*
 * Declares the agent_usage command, which scans the named agent's logs for a working folder and
 * answers the usage as JSON, or null when no log is found or readable.
 */
#include "agentusage/commands.h"

#include "agentusage/agent_usage.h"

namespace corvane {

Commands agent_usage_commands() {
  return {{"agent_usage", Mode::Async, Lane::Shared, [](Call& c) -> Result<OJson> {
             auto agent = c.text("agent");
             auto cwd = c.text("cwd");
             auto since = c.u64("sinceMs");
             auto usage = scan_agent_logs(agent, cwd, since);
             if (!usage) return nullptr;
             return agent_usage_json(*usage);
           }}};
}

}  // namespace corvane
