#include "lib/commands.h"

#include "lib/dispatcher.h"

namespace corvane {

void register_provider_commands() {}

}  // namespace corvane
