#include "lib/commands.h"

#include "lib/dispatcher.h"

namespace corvane {

void register_catalog_commands() {}

}  // namespace corvane
