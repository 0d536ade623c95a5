#pragma once
// Tells text that looks like a credential, so that it never enters the
// clipboard history. Pure; safe from any thread.
#include <string_view>

namespace corvane {

bool is_sensitive_text(std::string_view text);

// The text without Unicode White_Space at either end (UTF-8 in and out).
std::string_view trim_unicode_space(std::string_view text);

}  // namespace corvane
