#pragma once
#include "core/dispatcher.h"

namespace corvane {

// agent_usage.
Commands agent_usage_commands();

}  // namespace corvane
