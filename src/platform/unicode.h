#pragma once
#include <string>
#include <string_view>

namespace corvane::platform {

// Full Unicode lower-casing of UTF-8 text (invalid sequences become U+FFFD).
std::string unicode_lower(std::string_view utf8);

}  // namespace corvane::platform
