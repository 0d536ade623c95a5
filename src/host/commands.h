#pragma once
#include "core/dispatcher.h"

namespace corvane {

// The host's own commands: info, stores, launch requests, update.
Commands host_commands();

}  // namespace corvane
