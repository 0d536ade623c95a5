#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::platform {

// Full Unicode lower-casing of UTF-8 text (invalid sequences become U+FFFD).
std::string unicode_lower(std::string_view utf8);

// Limits on text handed to the desktop to show (window titles, notification
// and dialog texts): X ends a client whose request is over its size limit,
// and nobody reads more than this anyway.
inline constexpr size_t kShownTitleBytes = 4096;
inline constexpr size_t kShownTextBytes = 65536;
// At most max_bytes of utf8, cut before a multi-byte sequence, never inside.
std::string_view utf8_prefix(std::string_view utf8, size_t max_bytes);

}  // namespace corvane::platform
