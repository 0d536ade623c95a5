// Real panes flooding their terminals into bounded channel streams, with a
// page that reads and confirms but never acknowledges, one that has stalled,
// and forty panes whose page confirms late: the host's memory stays bounded
// and a producer the page cannot keep up with is held up.
#include <gtest/gtest.h>

#include <thread>

#include "support/flood_page.h"

extern "C" const char* __asan_default_options() {
  // A quarantine of freed blocks would hide what the host really holds.
  return "quarantine_size_mb=8";
}

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// What one pane may hold on its way to the page: its stream, its chunk
// channel and the pump's batch, plus a margin for threads and allocator slack.
constexpr uint64_t kPaneBound = kChannelStreamLimit + (4u << 20) + (4u << 20);

TEST(Flood, PageThatNeverAcknowledgesOrHasStalledHoldsTheHostAndTheProducer) {
  FloodRig rig;
  uint64_t base = rss_bytes();
  auto idle = rig.start(FloodPage::Mode::ReadsNeverAcknowledges);
  auto stalled = rig.start(FloodPage::Mode::Stalled);
  ASSERT_TRUE(idle && stalled);
  uint64_t peak = base;
  uint64_t stalled_written = 0, stalled_written_at_10s = 0;
  auto start = std::chrono::steady_clock::now();
  auto seconds = flood_seconds(60);
  while (std::chrono::steady_clock::now() - start < seconds) {
    std::this_thread::sleep_for(250ms);
    peak = std::max(peak, rss_bytes());
    EXPECT_LE(stalled->stream->in_flight(), kChannelStreamLimit);
    stalled_written = written_bytes(stalled->pid);
    if (std::chrono::steady_clock::now() - start < 10s) stalled_written_at_10s = stalled_written;
  }
  // Two panes' worth plus one more for the sanitizer's quarantine and the
  // allocator: a page that holds the host without bound adds about 0.8 MB/s
  // per pane, far past this within the run.
  EXPECT_LE(peak - base, 3 * kPaneBound) << "resident before " << base << ", peak " << peak;

  // The stalled page took nothing: after the first seconds the producer has
  // written nothing more, and sleeps in its write.
  EXPECT_GT(stalled_written, 0u);
  EXPECT_EQ(stalled_written, stalled_written_at_10s);
  EXPECT_TRUE(blocked_in_write(stalled->pid));
  EXPECT_EQ(stalled->received(), 0u);

  // Without acknowledgements the pump sends a little more only after each
  // pause limit, so the producer spends the run held up.
  // Each release lets the producer write for a moment (longer on a busy
  // machine), so a look that falls on one sees it busy: held up means found
  // asleep in one of the looks spanning a whole pause.
  bool held = false;
  for (int look = 0; look < 16 && !held; ++look) held = blocked_in_write(idle->pid);
  EXPECT_TRUE(held);
  uint64_t pauses = static_cast<uint64_t>(seconds / 5s) + 2;
  EXPECT_LE(idle->received(), pauses * (kPauseBytes + 2 * kBatchBytes));
  EXPECT_GT(idle->received(), kPauseBytes);
}

TEST(Flood, FortyPanesWithLateReceiptsStayUnderTheTotalCap) {
  FloodRig rig;
  uint64_t base = rss_bytes();
  std::vector<std::shared_ptr<FloodPage>> pages;
  for (int i = 0; i < 40; ++i) {
    auto p = rig.start(FloodPage::Mode::AcknowledgesLate);
    ASSERT_TRUE(p);
    pages.push_back(p);
  }
  uint64_t peak = base;
  rig.budget->take_peak();
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < flood_seconds(10)) {
    std::this_thread::sleep_for(100ms);
    peak = std::max(peak, rss_bytes());
  }
  EXPECT_LE(rig.budget->take_peak(), kStreamTotalLimit);
  uint64_t received = 0;
  for (auto& p : pages) received += p->received();
  // Every pane made progress: the cap shares, it does not starve.
  for (auto& p : pages) EXPECT_GT(p->received(), 0u);
  EXPECT_GT(received, kStreamTotalLimit);
  EXPECT_LE(peak - base, kStreamTotalLimit + 40 * (8u << 20)) << "resident before " << base << ", peak " << peak;
}

}  // namespace
}  // namespace corvane::test
