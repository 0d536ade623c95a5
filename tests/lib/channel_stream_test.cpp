// The blocks a channel stream pools while a flood runs, and what it gives back
// once the page has confirmed everything.
#include "pty/channel_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

constexpr uint64_t kRound = 2u << 20;

// Pushes one round, takes it out as the page's reader would and checks the
// bytes; the page's confirmation is left to the caller.
void push_and_take(ChannelStream& stream, char fill) {
  std::string bytes(kRound, fill);
  ASSERT_TRUE(stream.push(bytes));
  std::string out(kRound, '\0');
  bool ended = false;
  size_t got = 0;
  while (got < kRound) {
    size_t n = stream.take(out.data() + got, kRound - got, ended);
    ASSERT_GT(n, 0u);
    got += n;
  }
  EXPECT_EQ(out, bytes);
}

TEST(ChannelStream, AFloodKeepsItsBlocksUntilThePageHasConfirmedEverything) {
  auto budget = std::make_shared<StreamBudget>();
  ChannelStream stream(budget, 64u << 20);
  uint64_t rounds = kStreamReleaseAfter / kRound;
  for (uint64_t i = 0; i + 1 < rounds; ++i) {
    push_and_take(stream, char('a' + i));
    stream.received(kRound);
  }
  uint64_t during = budget->pooled();
  EXPECT_GE(during, 1u << 20) << "blocks are reused while the flood runs";

  // The last round passes the mark, but the page has not confirmed it yet.
  push_and_take(stream, 'z');
  stream.received(kRound - 1);
  EXPECT_EQ(budget->pooled(), during);
  EXPECT_EQ(budget->in_flight(), 1u);

  stream.received(1);
  EXPECT_EQ(budget->in_flight(), 0u);
  EXPECT_LE(budget->pooled(), 256u << 10) << "only a small reserve outlives the flood";

  // The stream goes on as before.
  push_and_take(stream, 'q');
  stream.received(kRound);
  EXPECT_EQ(budget->in_flight(), 0u);
}

}  // namespace
}  // namespace corvane
