#pragma once
// The desktop clipboard (X11 CLIPBOARD selection). Every call is safe from
// any thread; reads use a connection of their own, while our own texts are
// held and served by a background thread for as long as we own the clipboard.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace corvane::platform {

// A counter that moves on every change of the clipboard's owner (XFixes
// notifications), our own writes included. 0 and never moving without a display.
uint32_t clipboard_sequence();

// The target names the current owner offers; an error when there is no
// owner or it does not answer.
Result<std::vector<std::string>> clipboard_targets();

// True when the owner marks its content as private (a password manager's hint).
bool clipboard_is_private(const std::vector<std::string>& targets);

// The clipboard's text as UTF-8 (UTF8_STRING, else text/plain or Latin-1 STRING),
// ended at its first NUL; an error when the owner lists no text target.
Result<std::string> clipboard_text();

// The encoded bytes of the clipboard's picture (image/png); an error when
// the owner lists none.
Result<std::string> clipboard_png();

// Puts the text on the clipboard, replacing all its content.
// Errors: "The native clipboard is not accessible due to being held by
// another party." without a display; "Unknown error while interacting with
// the clipboard: Could not place the specified text to the clipboard" when
// ownership is refused.
Result<void> clipboard_set_text(std::string text);

// Whether a display's clipboard can be reached at all.
bool clipboard_reachable();

}  // namespace corvane::platform
