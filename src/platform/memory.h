#pragma once
// The process's own heap.
#include <chrono>

namespace corvane::platform {

// Hands the heap's free memory back to the system, after a burst of large
// short-lived buffers has ended.
void release_free_memory();

// Blocks of a megabyte or more are mapped on their own and go back to the
// system as soon as they are freed. Left to itself glibc raises that bar
// after each large free, up to 32 MiB, and its worker arenas then keep tens
// of megabytes each after a large message (no trim reaches an arena's top).
void map_large_blocks_apart();

// Holds back the web view's allocator from handing memory back for a while
// (start-up), where the system's web view has such an allocator.
void pause_web_heap_scavenger(std::chrono::seconds span);

}  // namespace corvane::platform
