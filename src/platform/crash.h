#pragma once
#include <string_view>

namespace corvane::platform {

// Calls report with a description of a fatal signal (segmentation fault,
// abort, bus error...) on the thread that got it; the process then ends.
void on_fatal_signal(void (*report)(std::string_view description));

}  // namespace corvane::platform
