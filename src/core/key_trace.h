#pragma once
// Timestamps of a keystroke's way through the host and of the steps of
// start-up, for the benchmarks: written to the file named by
// CORVANE_KEYPATH_TRACE, and nothing at all without it.
#include <cstddef>
#include <string_view>

namespace corvane {

// Only writes and reads this small are marked: a keystroke and its echo.
inline constexpr size_t kTracedBytes = 64;

bool key_trace_on();
// One line "<hop> <microseconds since the epoch>".
void key_trace_mark(std::string_view hop);

}  // namespace corvane
