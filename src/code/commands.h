#pragma once
#include "core/dispatcher.h"

namespace corvane {

// The code view's commands, and the editor and file manager it opens.
Commands code_commands();

}  // namespace corvane
