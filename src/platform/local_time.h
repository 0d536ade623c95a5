#pragma once
#include <cstdint>

namespace corvane::platform {

// The local time zone's distance from UTC at that moment (seconds since
// 1970), in minutes east of UTC, daylight saving included.
int utc_offset_minutes(int64_t unix_seconds);

}  // namespace corvane::platform
