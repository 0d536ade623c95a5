#pragma once
// Detached, named worker threads.
#include <functional>
#include <string>

#include "lib/result.h"

namespace corvane::platform {

// Starts body on a new detached thread named name (cut to the system's
// 15 characters). Errors are the system's text.
Result<void> start_thread(const std::string& name, std::function<void()> body);

}  // namespace corvane::platform
