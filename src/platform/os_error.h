#pragma once
#include <string>

namespace corvane::platform {

// The system's message for an errno value, then " (os error <code>)".
std::string os_error_text(int code);
// The same for the current errno.
std::string last_os_error();

}  // namespace corvane::platform
