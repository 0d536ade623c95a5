#include "lib/commands.h"

#include "lib/dispatcher.h"

namespace corvane {

void register_clipboard_commands() {}

}  // namespace corvane
