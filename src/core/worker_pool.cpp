#include "core/worker_pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace corvane {
namespace {

constexpr unsigned kMaxWorkers = 64;
constexpr auto kIdleTimeout = std::chrono::seconds(10);

struct Pool {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  unsigned workers = 0;
  unsigned idle = 0;
};

Pool& pool() {
  // Never destroyed: workers may still run while the process exits.
  static Pool* p = new Pool();
  return *p;
}

void worker_loop() {
  Pool& p = pool();
  std::unique_lock guard(p.lock);
  for (;;) {
    ++p.idle;
    bool got = p.wake.wait_for(guard, kIdleTimeout, [&] { return !p.queue.empty(); });
    --p.idle;
    if (!got) {
      --p.workers;
      return;
    }
    auto work = std::move(p.queue.front());
    p.queue.pop_front();
    guard.unlock();
    try {
      work();
    } catch (...) {
      // Bodies answer their own errors; anything escaping is dropped here so
      // that the worker survives.
    }
    guard.lock();
  }
}

}  // namespace

void spawn_blocking(std::function<void()> work) {
  Pool& p = pool();
  std::unique_lock guard(p.lock);
  p.queue.push_back(std::move(work));
  if (p.idle < p.queue.size() && p.workers < kMaxWorkers) {
    ++p.workers;
    try {
      std::thread(worker_loop).detach();
    } catch (...) {
      --p.workers;
    }
  }
  p.wake.notify_one();
}

}  // namespace corvane
