#pragma once
// UTF-8 helpers for text that comes from outside (child output, files).
#include <string>
#include <string_view>

namespace corvane {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD (one per
// maximal invalid subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are valid UTF-8 text.
bool valid_utf8(std::string_view bytes);

// The text without C0 and C1 control characters and DEL, which could end or
// start an escape sequence wherever the text is shown in a terminal.
std::string without_control_characters(std::string_view text);

// Number of code points of valid UTF-8 text.
size_t utf8_length(std::string_view text);

}  // namespace corvane
