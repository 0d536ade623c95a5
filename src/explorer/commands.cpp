#include "explorer/commands.h"

#include "explorer/menu.h"
#include "core/dispatcher.h"

namespace corvane {

void register_explorer_commands() {
  register_command("explorer_install", [](Call& c) -> Result<OJson> {
    auto agents = parse_menu_agents(c.member("agents"));
    if (!agents) c.arg_error("agents", agents.error());
    std::string error;
    auto status = explorer_install(*agents, error);
    if (!error.empty()) return fail(error);
    return explorer_status_json(status);
  });
  register_command("explorer_remove", [](Call&) -> Result<OJson> { return explorer_status_json(explorer_remove()); });
  register_command("explorer_status", [](Call&) -> Result<OJson> { return explorer_status_json(explorer_status()); });
}

}  // namespace corvane
