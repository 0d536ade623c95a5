#include "platform/memory.h"

#include <malloc.h>

namespace corvane::platform {

void release_free_memory() { malloc_trim(0); }

void map_large_blocks_apart() {
  // Setting it also keeps the trim threshold where it is (128 KiB): a
  // freed top of a heap is handed back too.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace corvane::platform
