#pragma once
#include <string>

namespace corvane::platform {

// What an errno value means, in the user's words ("permission denied", "the
// disk is full"), to follow "Couldn't <do what> <on what>: ". Never the
// system's own text with its number.
std::string os_error_text(int code);
// The same for the current errno.
std::string last_os_error();

}  // namespace corvane::platform
