#pragma once
#include <cstdint>

namespace corvane::platform {

// Our own process id.
uint32_t current_process_id();

}  // namespace corvane::platform
