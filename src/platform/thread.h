#pragma once
// Threads with what std::thread cannot set: a name, a stack size.
#include <cstddef>
#include <functional>
#include <string>

#include "core/result.h"

namespace corvane::platform {

// Starts body on a new detached thread named name (cut to the system's
// 15 characters). Errors are the system's text.
Result<void> start_thread(const std::string& name, std::function<void()> body);

// Runs body on a new thread with the given stack reservation and waits for it.
Result<void> run_on_thread_with_stack(size_t stack_bytes, std::function<void()> body);

}  // namespace corvane::platform
