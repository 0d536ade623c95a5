#include "platform/local_time.h"

#include <time.h>

namespace corvane::platform {

int utc_offset_minutes(int64_t unix_seconds) {
  // Read afresh, as a newly started program would: the zone may have changed.
  tzset();
  time_t t = static_cast<time_t>(unix_seconds);
  tm local{};
  if (!localtime_r(&t, &local)) return 0;
  return static_cast<int>(local.tm_gmtoff / 60);
}

}  // namespace corvane::platform
