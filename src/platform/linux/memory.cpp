#include "platform/memory.h"

#include <dlfcn.h>
#include <errno.h>
#include <malloc.h>
#include <pthread.h>

#include <thread>

#include "platform/thread.h"

namespace corvane::platform {

void release_free_memory() { malloc_trim(0); }

void map_large_blocks_apart() {
  // Setting it also keeps the trim threshold where it is (128 KiB): a
  // freed top of a heap is handed back too.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

// WebKit's allocator (libpas) hands memory back from a thread of its own,
// which waits for the heap's lock spinning on sched_yield. On two busy cores
// that thread and WebKit's IPC thread, both spinning, kept the lock's holder
// (the main thread, woken and runnable) off both cores for most of a second
// in about one start of thirty. Its pauses are looked up rather than linked:
// they are the allocator's own symbols, not WebKit's interface. Paused from a
// thread, since pausing waits for the allocator's thread to stop.
void pause_web_heap_scavenger(std::chrono::seconds span) {
  using Call = void (*)();
  auto suspend = reinterpret_cast<Call>(dlsym(RTLD_DEFAULT, "pas_scavenger_suspend"));
  auto resume = reinterpret_cast<Call>(dlsym(RTLD_DEFAULT, "pas_scavenger_resume"));
  if (!suspend || !resume) return;
  (void)start_thread("heap-pause", [=] {
    suspend();
    std::this_thread::sleep_for(span);
    // The allocator's thread starts again from here and takes this thread's
    // name: the process's, as the first time.
    pthread_setname_np(pthread_self(), program_invocation_short_name);
    resume();
  });
}

}  // namespace corvane::platform
