#include "lib/commands.h"

#include "lib/dispatcher.h"

namespace corvane {

void register_workspace_commands() {}

}  // namespace corvane
