#pragma once
#include <chrono>

namespace corvane::platform {

// Time since this process was started (exec), from the system's own record.
std::chrono::milliseconds since_process_start();

}  // namespace corvane::platform
