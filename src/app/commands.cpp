/*
 * Gathers every subsystem's declared commands into one list and builds the dispatcher table from
 * it together with the names the page calls. When building fails, install_commands returns that
 * error and installs nothing.
 */
#include "app/commands.h"

#include "agentusage/commands.h"
#include "catalog/commands.h"
#include "checkpoints/commands.h"
#include "clipboard/commands.h"
#include "code/commands.h"
#include "explorer/commands.h"
#include "host/commands.h"
#include "providers/commands.h"
#include "pty/commands.h"
#include "secretscan/commands.h"
#include "system/commands.h"
#include "usage/commands.h"

namespace corvane {

Commands all_commands() {
  Commands all;
  // Commands are concatenated in this list's order, each declaring function called once per
  // all_commands call.
  for (Commands (*declared)() : {host_commands, explorer_commands, pty_commands, catalog_commands, provider_commands,
                                 git_commands, checkpoint_commands, code_commands, clipboard_commands,
                                 secret_scan_commands, usage_commands, agent_usage_commands})
    for (auto& c : declared()) all.push_back(std::move(c));
  return all;
}

const std::vector<std::string_view>& page_commands() {
  // Read from the page's command wrapper when the build is configured.
  static const std::vector<std::string_view> names = {
#include "page_commands.inc"
  };
  return names;
}

Result<void> install_commands() {
  auto table = build_command_table(all_commands(), page_commands());
  if (!table) return fail(table.error());
  install_command_table(std::move(*table));
  return {};
}

}  // namespace corvane
