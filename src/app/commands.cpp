#include "app/commands.h"

#include "core/dispatcher.h"

namespace corvane {

void register_all_commands() {
  register_host_commands();
  register_explorer_commands();
  register_pty_commands();
  register_catalog_commands();
  register_provider_commands();
  register_workspace_commands();
  register_clipboard_commands();
}

}  // namespace corvane
