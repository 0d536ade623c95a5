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

// Text from outside named inside a message, or a whole message, cut to a
// readable length: at most max_chars characters, a longer text keeping its
// start and its end around "…". Never cuts inside a UTF-8 sequence.
std::string shortened(std::string_view text, size_t max_chars);
// One input (a path, a name) named in an error.
inline constexpr size_t kShownInputChars = 120;
// A whole error text answered to the page.
inline constexpr size_t kErrorTextChars = 4000;
inline std::string shown_input(std::string_view text) { return shortened(text, kShownInputChars); }

// An error written as a sentence, made the reason after "Couldn't …: ": its
// first letter in lower case (unless it starts a name in capitals), its final
// full stop dropped.
std::string as_reason(std::string_view error);

}  // namespace corvane
