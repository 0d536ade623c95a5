/*
 * Registers the three file-manager menu commands, each synchronous on the shared lane. Install
 * reads an agents member; remove and status take no arguments. Each answers with the menu status
 * as JSON.
 */
#include "explorer/commands.h"

#include "core/dispatcher.h"
#include "explorer/menu.h"

namespace corvane {

Commands explorer_commands() {
  return {
      {"explorer_install", Mode::Sync, Lane::Shared,
       [](Call& c) -> Result<OJson> {
         auto agents = parse_menu_agents(c.member("agents"));
         if (!agents) c.arg_error("agents", agents.error());
         std::string error;
         auto status = explorer_install(*agents, error);
         // An install error fails the call, and the status read afterwards is dropped.
         if (!error.empty()) return fail(error);
         return explorer_status_json(status);
       }},
      {"explorer_remove", Mode::Sync, Lane::Shared,
       [](Call&) -> Result<OJson> { return explorer_status_json(explorer_remove()); }},
      {"explorer_status", Mode::Sync, Lane::Shared,
       [](Call&) -> Result<OJson> { return explorer_status_json(explorer_status()); }},
  };
}

}  // namespace corvane
