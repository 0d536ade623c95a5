/*
 * Registers list_profiles, which reads the call's optional custom agents, detects shells, agents
 * and editor afresh, puts the shells and agents into the shared catalog and answers with all
 * profiles as JSON.
 */
#include "catalog/commands.h"

#include "catalog/agent_process.h"
#include "catalog/catalog.h"
#include "core/dispatcher.h"

namespace corvane {

Commands catalog_commands() {
  return {{"list_profiles", Mode::Async, Lane::Shared, [](Call& c) -> Result<OJson> {
             Catalog& catalog = c.catalog();
             std::vector<CustomAgent> custom;
             // A missing or null customAgents means none; each item is read by read_custom_agent,
             // and its reason is the argument error.
             if (const Json* v = c.opt_member("customAgents"); v && !v->is_null()) {
               if (!v->is_array()) c.arg_error("customAgents", mismatch_reason(*v, "a sequence"));
               for (const auto& item : *v) {
                 auto agent = read_custom_agent(item);
                 if (!agent) c.arg_error("customAgents", agent.error());
                 custom.push_back(std::move(*agent));
               }
             }
    // Already on the blocking pool: the body of an async command runs there.
             Profiles profiles = build_profiles(custom);
             {
               // The shells are replaced whole under their lock, which is released before
               // set_agents replaces the agents.
               std::lock_guard g(catalog.shells_lock);
               catalog.shells = profiles.shells;
             }
             set_agents(catalog, profiles.agents);
             return to_json(profiles);
           }}};
}

}  // namespace corvane
