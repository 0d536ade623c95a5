// When the page-load watchdog asks: a start that is slow but at work never,
// a page with no sign of life once it has shown none for a while, and never
// before the first limit.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/page_load_watch.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(PageLoadWatch, AsksOnlyWhenThePageShowsNoSignOfLife) {
  struct Case {
    const char* what;
    // The web view's CPU time at a number of whole seconds after the start.
    std::function<std::chrono::milliseconds(int)> cpu;
    std::optional<int> asked_at;  // seconds; none: never within a minute
  };
  const Case cases[] = {
      {"stopped from the start", [](int) { return 150ms; }, 20},
      {"busy machine: 30 ms of work a second throughout", [](int t) { return t * 30ms; }, std::nullopt},
      {"idle after a failure: 5 ms a second", [](int t) { return t * 5ms; }, 20},
      // 40 ms of work a second: asked once less than 100 ms is left in the last 10 s.
      {"working until 25 s, then stopped", [](int t) { return std::min(t, 25) * 40ms; }, 33},
      {"working until 18 s, then stopped", [](int t) { return std::min(t, 18) * 40ms; }, 26},
      {"working until 12 s, then stopped", [](int t) { return std::min(t, 12) * 40ms; }, 20},
      {"a burst of work now and then (every 8 s)", [](int t) { return (t / 8) * 150ms; }, std::nullopt},
      {"a burst every 15 s", [](int t) { return (t / 15) * 150ms; }, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const WatchInstant start{};
    PageLoadWatch watch(start);
    std::optional<int> asked;
    // Looks once a second from 5 s on, as the watchdog does.
    for (int t = 5; t <= 60 && !asked; ++t)
      if (watch.ask(start + std::chrono::seconds(t), c.cpu(t))) asked = t;
    EXPECT_EQ(asked, c.asked_at);
  }
}

}  // namespace
}  // namespace corvane
