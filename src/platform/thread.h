#pragma once
#include <cstddef>
#include <functional>

#include "lib/result.h"

namespace corvane::platform {

// Runs body on a new thread with the given stack reservation and waits for it.
Result<void> run_on_thread_with_stack(size_t stack_bytes, std::function<void()> body);

}  // namespace corvane::platform
