#include "pty/channel_stream.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/memory.h"

namespace corvane {
namespace {
// Blocks kept for reuse while a flood runs; once it is over, only the reserve.
constexpr size_t kFreeBlocksKept = 32;
constexpr size_t kFreeBlocksReserve = 4;
}  // namespace

std::shared_ptr<StreamBudget> StreamBudget::process() {
  static auto* budget = new std::shared_ptr<StreamBudget>(std::make_shared<StreamBudget>());
  return *budget;
}

uint64_t StreamBudget::in_flight() {
  std::lock_guard g(lock_);
  return used_;
}

uint64_t StreamBudget::pooled() {
  std::lock_guard g(lock_);
  return free_.size() * kStreamBlockBytes;
}

std::vector<StreamBlock> StreamBudget::drained_locked(uint64_t confirmed) {
  since_release_ += confirmed;
  std::vector<StreamBlock> out;
  if (used_ != 0 || since_release_ < kStreamReleaseAfter) return out;
  since_release_ = 0;
  if (free_.size() > kFreeBlocksReserve) {
    out.assign(std::make_move_iterator(free_.begin() + kFreeBlocksReserve), std::make_move_iterator(free_.end()));
    free_.resize(kFreeBlocksReserve);
  }
  out.push_back(nullptr);  // marks a release even with no block to free
  return out;
}

// Outside the lock: trimming the heap takes a moment.
void StreamBudget::give_back(std::vector<StreamBlock> blocks) {
  if (blocks.empty()) return;
  blocks.clear();
  platform::release_free_memory();
}

uint64_t StreamBudget::take_peak() {
  std::lock_guard g(lock_);
  uint64_t p = peak_;
  peak_ = used_;
  return p;
}

StreamBlock StreamBudget::acquire_block() {
  if (free_.empty()) return std::make_unique_for_overwrite<char[]>(kStreamBlockBytes);
  StreamBlock b = std::move(free_.back());
  free_.pop_back();
  return b;
}

void StreamBudget::release_block(StreamBlock block) {
  if (free_.size() < kFreeBlocksKept) free_.push_back(std::move(block));
}

ChannelStream::ChannelStream(std::shared_ptr<StreamBudget> budget, uint64_t limit)
    : budget_(std::move(budget)), limit_(limit) {}

ChannelStream::~ChannelStream() {
  {
    std::lock_guard g(budget_->lock_);
    for (auto& b : queue_) budget_->release_block(std::move(b.data));
    budget_->used_ -= in_flight_;
  }
  budget_->room_.notify_all();
}

bool ChannelStream::push(std::string_view bytes, std::string_view prefix) {
  if (bytes.empty() && prefix.empty()) return true;
  size_t size = prefix.size() + bytes.size();
  {
    std::unique_lock g(budget_->lock_);
    // A push larger than a limit still goes once the channel is empty.
    budget_->room_.wait(g, [&] {
      if (cancelled_ || ended_) return true;
      bool mine = in_flight_ == 0 || in_flight_ + size <= limit_;
      bool total = budget_->used_ == 0 || budget_->used_ + size <= budget_->total_limit_;
      return mine && total;
    });
    if (cancelled_ || ended_) return false;
    for (std::string_view part : {prefix, bytes}) append_locked(part);
    budget_->peak_ = std::max(budget_->peak_, budget_->used_);
  }
  notify_readable();
  return true;
}

void ChannelStream::append_locked(std::string_view bytes) {
  {
    while (!bytes.empty()) {
      if (queue_.empty() || queue_.back().end == kStreamBlockBytes) queue_.push_back(Block{budget_->acquire_block()});
      Block& b = queue_.back();
      size_t n = std::min(bytes.size(), kStreamBlockBytes - b.end);
      std::memcpy(b.data.get() + b.end, bytes.data(), n);
      b.end += n;
      in_flight_ += n;
      budget_->used_ += n;
      bytes.remove_prefix(n);
    }
  }
}

void ChannelStream::end() {
  {
    std::lock_guard g(budget_->lock_);
    if (ended_) return;
    ended_ = true;
  }
  budget_->room_.notify_all();
  notify_readable();
}

void ChannelStream::cancel() {
  {
    std::lock_guard g(budget_->lock_);
    cancelled_ = true;
  }
  budget_->room_.notify_all();
  notify_readable();
}

bool ChannelStream::cancelled() {
  std::lock_guard g(budget_->lock_);
  return cancelled_;
}

size_t ChannelStream::take(char* out, size_t max, bool& ended) {
  std::lock_guard g(budget_->lock_);
  size_t n = 0;
  while (n < max && !queue_.empty()) {
    Block& b = queue_.front();
    size_t k = std::min(max - n, b.end - b.begin);
    std::memcpy(out + n, b.data.get() + b.begin, k);
    b.begin += k;
    n += k;
    if (b.begin < b.end) break;
    if (queue_.size() == 1 && b.end < kStreamBlockBytes) {
      // The last block keeps taking pushes from its start.
      b.begin = b.end = 0;
      break;
    }
    budget_->release_block(std::move(b.data));
    queue_.pop_front();
  }
  ended = n == 0 && (ended_ || cancelled_);
  return n;
}

void ChannelStream::received(uint64_t bytes) {
  std::vector<StreamBlock> drained;
  {
    std::lock_guard g(budget_->lock_);
    bytes = std::min(bytes, in_flight_);
    in_flight_ -= bytes;
    budget_->used_ -= bytes;
    drained = budget_->drained_locked(bytes);
  }
  budget_->room_.notify_all();
  StreamBudget::give_back(std::move(drained));
}

uint64_t ChannelStream::in_flight() {
  std::lock_guard g(budget_->lock_);
  return in_flight_;
}

void ChannelStream::set_on_readable(std::function<void()> fn) {
  std::lock_guard g(readable_lock_);
  on_readable_ = std::move(fn);
}

void ChannelStream::notify_readable() {
  std::function<void()> fn;
  {
    std::lock_guard g(readable_lock_);
    fn = on_readable_;
  }
  if (fn) fn();
}

}  // namespace corvane
