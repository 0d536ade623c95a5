#include "platform/memory.h"

#include <malloc.h>

namespace corvane::platform {

void release_free_memory() { malloc_trim(0); }

}  // namespace corvane::platform
