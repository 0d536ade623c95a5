#pragma once
#include "core/dispatcher.h"

namespace corvane {

// The checkpoint commands.
Commands checkpoint_commands();

}  // namespace corvane
