#include "lib/commands.h"

#include "lib/dispatcher.h"

namespace corvane {

void register_pty_commands() {}

}  // namespace corvane
