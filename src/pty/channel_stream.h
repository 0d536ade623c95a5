#pragma once
// The bytes of one byte channel on their way to the page: queued here, read
// out by the window layer's stream, and counted until the page confirms it
// has them. Bounded per channel and in total, so that a page that falls
// behind or stalls holds up the sender instead of growing the host.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace corvane {

// About the pump's pause level plus one batch, per channel.
inline constexpr uint64_t kChannelStreamLimit = 5u << 20;
// All channels together.
inline constexpr uint64_t kStreamTotalLimit = 64u << 20;
inline constexpr size_t kStreamBlockBytes = 64u << 10;
// Once this much has passed and the page has confirmed everything, a flood
// is over: pooled blocks above a small reserve and the heap's free memory go
// back to the system.
inline constexpr uint64_t kStreamReleaseAfter = 16u << 20;

// One block of a channel's queued bytes, kStreamBlockBytes long.
using StreamBlock = std::unique_ptr<char[]>;

// What every channel stream draws on: the total count and a pool of blocks
// reused across channels.
class StreamBudget {
 public:
  explicit StreamBudget(uint64_t total_limit = kStreamTotalLimit) : total_limit_(total_limit) {}
  StreamBudget(const StreamBudget&) = delete;
  StreamBudget& operator=(const StreamBudget&) = delete;

  // Bytes pushed and not yet confirmed by the page, over every channel.
  uint64_t in_flight();
  // The highest in_flight seen since the last call.
  uint64_t take_peak();

  // Blocks kept for reuse, in bytes.
  uint64_t pooled();

  static std::shared_ptr<StreamBudget> process();

 private:
  friend class ChannelStream;
  StreamBlock acquire_block();
  void release_block(StreamBlock block);
  // Under the lock: the blocks to give back when a flood has drained.
  std::vector<StreamBlock> drained_locked(uint64_t confirmed);
  static void give_back(std::vector<StreamBlock> blocks);

  std::mutex lock_;
  std::condition_variable room_;
  uint64_t total_limit_;
  uint64_t used_ = 0;
  uint64_t peak_ = 0;
  uint64_t since_release_ = 0;
  std::vector<StreamBlock> free_;
};

class ChannelStream {
 public:
  explicit ChannelStream(std::shared_ptr<StreamBudget> budget = StreamBudget::process(),
                         uint64_t limit = kChannelStreamLimit);
  ~ChannelStream();
  ChannelStream(const ChannelStream&) = delete;
  ChannelStream& operator=(const ChannelStream&) = delete;

  // Queues the prefix and the bytes together, waiting while this channel or
  // the budget is full; false once the page's end is gone or the stream has
  // ended.
  bool push(std::string_view bytes, std::string_view prefix = {});
  // The end marker: the reader sees the end once the queue is empty.
  void end();
  // The page's end is gone: pushes fail, waiting ones wake.
  void cancel();
  bool cancelled();

  // Copies up to max queued bytes out, without waiting. 0 with ended false:
  // nothing yet; 0 with ended true: the end.
  size_t take(char* out, size_t max, bool& ended);
  // The page confirms it has received bytes.
  void received(uint64_t bytes);
  uint64_t in_flight();

  // Called, outside any lock, whenever bytes, the end or a cancel arrive.
  void set_on_readable(std::function<void()> fn);

 private:
  struct Block {
    StreamBlock data;
    size_t begin = 0, end = 0;
  };
  void notify_readable();
  void append_locked(std::string_view bytes);

  std::shared_ptr<StreamBudget> budget_;  // its lock guards everything below
  uint64_t limit_;
  std::deque<Block> queue_;
  uint64_t in_flight_ = 0;
  bool ended_ = false;
  bool cancelled_ = false;
  std::mutex readable_lock_;
  std::function<void()> on_readable_;
};

}  // namespace corvane
