#pragma once
#include "core/dispatcher.h"

namespace corvane {

// The commands of the file-manager menu.
Commands explorer_commands();

}  // namespace corvane
