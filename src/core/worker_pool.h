#pragma once
// The blocking worker pool: asynchronous commands and other blocking work run
// here so that the dispatcher's thread never waits for a child, the disk or
// the network.
#include <functional>

namespace corvane {

// Queues work on the pool and returns at once. A new worker is started when
// none is idle (up to a generous cap); idle workers end after a while.
void spawn_blocking(std::function<void()> work);

}  // namespace corvane
