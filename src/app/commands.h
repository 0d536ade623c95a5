#pragma once
// The command table: every module registers the command bodies it owns.
#include "catalog/commands.h"
#include "clipboard/commands.h"
#include "explorer/commands.h"
#include "host/commands.h"
#include "providers/commands.h"
#include "pty/commands.h"
#include "system/commands.h"

namespace corvane {

// Registers every body that is built.
void register_all_commands();

}  // namespace corvane
