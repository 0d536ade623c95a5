#pragma once
// Services on the desktop session's message bus.
#include <string>

namespace corvane::platform {

// Whether a service of that well-known name runs on the session bus or can
// be started by it.
bool session_service_available(const std::string& name);

}  // namespace corvane::platform
