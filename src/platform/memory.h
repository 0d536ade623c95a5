#pragma once
// The process's own heap.

namespace corvane::platform {

// Hands the heap's free memory back to the system, after a burst of large
// short-lived buffers has ended.
void release_free_memory();

}  // namespace corvane::platform
