#include "pty/channels.h"

namespace corvane {

bool InputChannel::send(std::string bytes) {
  {
    std::lock_guard g(lock);
    if (receiver_gone) return false;
    queue.push_back(std::move(bytes));
  }
  ready.notify_one();
  return true;
}

std::optional<std::string> InputChannel::receive_all() {
  std::unique_lock g(lock);
  ready.wait(g, [&] { return !queue.empty() || sender_gone; });
  if (queue.empty()) return std::nullopt;
  std::string joined = std::move(queue.front());
  queue.pop_front();
  for (auto& more : queue) joined += more;
  queue.clear();
  return joined;
}

void InputChannel::close_sender() {
  {
    std::lock_guard g(lock);
    sender_gone = true;
  }
  ready.notify_all();
}

void InputChannel::close_receiver() {
  std::lock_guard g(lock);
  receiver_gone = true;
  queue.clear();
}

bool ChunkChannel::send(std::string chunk) {
  std::unique_lock g(lock_);
  not_full_.wait(g, [&] { return queue_.size() < kCapacity || receiver_gone_; });
  if (receiver_gone_) return false;
  queue_.push_back(std::move(chunk));
  g.unlock();
  not_empty_.notify_one();
  return true;
}

void ChunkChannel::close_sender() {
  {
    std::lock_guard g(lock_);
    sender_gone_ = true;
  }
  not_empty_.notify_all();
}

void ChunkChannel::close_receiver() {
  {
    std::lock_guard g(lock_);
    receiver_gone_ = true;
    queue_.clear();
  }
  not_full_.notify_all();
}

std::string ChunkChannel::spare() {
  std::lock_guard g(lock_);
  if (spares_.empty()) return {};
  std::string s = std::move(spares_.back());
  spares_.pop_back();
  return s;
}

ChunkStatus ChunkChannel::take(std::string& out) {
  if (queue_.empty()) return sender_gone_ ? ChunkStatus::Closed : ChunkStatus::Empty;
  std::swap(out, queue_.front());
  if (spares_.size() < kCapacity && queue_.front().capacity() > 0) {
    queue_.front().clear();
    spares_.push_back(std::move(queue_.front()));
  }
  queue_.pop_front();
  not_full_.notify_one();
  return ChunkStatus::Chunk;
}

ChunkStatus ChunkChannel::receive(std::string& out) {
  std::unique_lock g(lock_);
  not_empty_.wait(g, [&] { return !queue_.empty() || sender_gone_; });
  return take(out);
}

ChunkStatus ChunkChannel::try_receive(std::string& out) {
  std::lock_guard g(lock_);
  return take(out);
}

ChunkStatus ChunkChannel::receive_until(PumpInstant deadline, std::string& out) {
  std::unique_lock g(lock_);
  not_empty_.wait_until(g, deadline, [&] { return !queue_.empty() || sender_gone_; });
  return take(out);
}

}  // namespace corvane
