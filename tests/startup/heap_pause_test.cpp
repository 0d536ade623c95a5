#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/memory.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The pause reaches the system's web view allocator (a WebKit update that
// renamed its pause would leave start-up exposed again) and ends by itself.
TEST(WebHeapPause, HoldsTheSystemsAllocatorAndLetsItGo) {
  void* jsc = dlopen("libjavascriptcoregtk-4.1.so.0", RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(jsc, nullptr) << dlerror();
  auto* count = static_cast<volatile unsigned*>(dlsym(jsc, "pas_scavenger_should_suspend_count"));
  ASSERT_NE(count, nullptr) << "the web view's allocator has no pause to hold";
  const unsigned before = *count;

  platform::pause_web_heap_scavenger(std::chrono::seconds(1));
  EXPECT_TRUE(wait_until([&] { return *count == before + 1; }, std::chrono::seconds(10)));
  EXPECT_TRUE(wait_until([&] { return *count == before; }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace corvane
