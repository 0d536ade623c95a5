#pragma once
#include "core/dispatcher.h"

namespace corvane {

// The clipboard's commands.
Commands clipboard_commands();

}  // namespace corvane
