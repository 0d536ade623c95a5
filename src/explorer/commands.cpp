#include "lib/commands.h"

#include "lib/dispatcher.h"

namespace corvane {

void register_explorer_commands() {}

}  // namespace corvane
