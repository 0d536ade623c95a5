#pragma once
#include "core/dispatcher.h"

namespace corvane {

// The git commands.
Commands git_commands();

}  // namespace corvane
