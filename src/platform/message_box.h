#pragma once
#include <functional>
#include <string_view>

namespace corvane::platform {

// A system message box without an owner window, blocking until answered.
// With yes_no the box offers Yes and No, otherwise only OK. True only when
// the user chose Yes. Without a display the text goes to standard error and
// the answer is No. A box whose question withdrawn() settles (asked a few
// times a second) closes by itself, answered No.
bool message_box(std::string_view caption, std::string_view text, bool yes_no,
                 const std::function<bool()>& withdrawn = {});

// Closes the boxes now waiting, as if dismissed (the answer is No): a quit
// signal waits on no one. Main thread only.
void close_message_boxes();

}  // namespace corvane::platform
