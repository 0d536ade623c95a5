#pragma once
// Tells text that looks like a credential, so that it never enters the
// clipboard history. Pure; safe from any thread.
#include <string_view>

namespace corvane {

bool is_sensitive_text(std::string_view text);

}  // namespace corvane
