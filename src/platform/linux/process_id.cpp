/*
 * Returns the calling process's id from getpid, cast to 32 bits.
 */
#include "platform/process_id.h"

#include <unistd.h>

namespace corvane::platform {

uint32_t current_process_id() { return static_cast<uint32_t>(::getpid()); }

}  // namespace corvane::platform
