#pragma once
#include "core/dispatcher.h"

namespace corvane {

// secret_scan.
Commands secret_scan_commands();

}  // namespace corvane
