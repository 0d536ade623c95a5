#pragma once
#include "core/dispatcher.h"

namespace corvane {

// usage_snapshot.
Commands usage_commands();

}  // namespace corvane
