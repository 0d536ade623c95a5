// Work run beside its caller: its result, what it threw, and a caller that
// drops it unasked still waits for it.
#include "core/meanwhile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace corvane {
namespace {

TEST(Meanwhile, GivesItsResultOrWhatItThrew) {
  Meanwhile<std::string> ok([] { return std::string("tree"); });
  EXPECT_EQ(ok.get(), "tree");
  Meanwhile<int> threw([]() -> int { throw std::runtime_error("git failed"); });
  EXPECT_THROW(
      {
        try {
          threw.get();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "git failed");
          throw;
        }
      },
      std::runtime_error);
}

// What the work uses may go once the owner does: the owner waits for it.
TEST(Meanwhile, DroppedUnaskedWaitsForItsWork) {
  std::promise<void> go;
  auto released = go.get_future().share();
  std::atomic<bool> done{false};
  std::thread releaser;
  {
    Meanwhile<int> work([released, &done] {
      released.wait();
      done = true;
      return 1;
    });
    releaser = std::thread([&go] { go.set_value(); });
  }
  EXPECT_TRUE(done.load());
  releaser.join();
}

}  // namespace
}  // namespace corvane
