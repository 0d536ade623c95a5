#pragma once
#include "core/dispatcher.h"

namespace corvane {

// list_profiles.
Commands catalog_commands();

}  // namespace corvane
