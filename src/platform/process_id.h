#pragma once
// pid_t is the process id of every platform interface.
#include <sys/types.h>

#include <cstdint>

namespace corvane::platform {

// Our own process id.
uint32_t current_process_id();

}  // namespace corvane::platform
