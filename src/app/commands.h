#pragma once
// The command table, built from the commands every subsystem declares.
#include <string_view>
#include <vector>

#include "core/dispatcher.h"
#include "core/result.h"

namespace corvane {

// Every subsystem's commands, as declared.
Commands all_commands();

// The commands the page calls (page/src/host/host_api.ts).
const std::vector<std::string_view>& page_commands();

// Builds the table from all_commands(), checks it against page_commands()
// and installs it; the error says what is wrong with it.
Result<void> install_commands();

}  // namespace corvane
