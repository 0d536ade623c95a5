#pragma once
// Quoting of texts placed into shell code: every text that reaches a shell
// goes through one of these, never spliced as it stands.
#include <string>
#include <string_view>

namespace corvane {

// PowerShell: every ' doubled; the caller encloses the result in '...'.
std::string ps_quote(std::string_view text);

// The script as UTF-16LE bytes in standard base64, the form that
// PowerShell's -EncodedCommand takes. Invalid UTF-8 becomes U+FFFD.
std::string encode_ps_command(std::string_view script);

// POSIX sh: one single-quoted word ('' for the empty text; a ' becomes '\'').
std::string sh_quote(std::string_view text);

// fish: one single-quoted word (\ and ' escaped with a backslash).
std::string fish_quote(std::string_view text);

}  // namespace corvane
