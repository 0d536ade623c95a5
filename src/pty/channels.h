#pragma once
// The byte queues between a pane's threads.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

using PumpInstant = std::chrono::steady_clock::time_point;

// Input to a pane's write thread: unbounded, so that a keystroke never waits.
struct InputChannel {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::string> queue;
  bool sender_gone = false;
  bool receiver_gone = false;

  // False once the write thread has ended.
  bool send(std::string bytes);
  // Waits for the next buffer and joins every further queued one onto it;
  // none once the sender is gone and the queue is empty.
  std::optional<std::string> receive_all();
  void close_sender();
  void close_receiver();
};

// The sending end held by a pane's handle; releasing it ends the write thread.
class InputSender {
 public:
  explicit InputSender(std::shared_ptr<InputChannel> ch) : ch_(std::move(ch)) {}
  ~InputSender() {
    if (ch_) ch_->close_sender();
  }
  InputSender(InputSender&&) = default;
  InputSender& operator=(InputSender&&) = delete;
  bool send(std::string bytes) const { return ch_->send(std::move(bytes)); }

 private:
  std::shared_ptr<InputChannel> ch_;
};

enum class ChunkStatus { Chunk, Empty, Closed };

// What the output pump takes its chunks from. The chunk channel is the real
// one; tests script their own arrivals against a fake clock.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // Waits as long as it takes: Chunk or Closed.
  virtual ChunkStatus receive(std::string& out) = 0;
  // No wait: Chunk, Empty or Closed.
  virtual ChunkStatus try_receive(std::string& out) = 0;
  // Waits until the deadline at most: Chunk, Empty (timed out) or Closed.
  virtual ChunkStatus receive_until(PumpInstant deadline, std::string& out) = 0;
  // The pump is done: a sender still waiting finds the channel gone.
  virtual void close_receiver() {}
};

// Console reads on their way from the read thread to the pump, bounded so
// that a paused pump stops the reader and, through the full pipe, the child.
// A receive hands the receiver's previous buffer back for reuse.
class ChunkChannel final : public ChunkSource {
 public:
  static constexpr size_t kCapacity = 32;

  // Waits while the channel is full; false once the receiver is gone.
  bool send(std::string chunk);
  // A buffer to read the next chunk into: one the receiver has finished
  // with when there is one.
  std::string spare();
  void close_sender();
  void close_receiver() override;

  ChunkStatus receive(std::string& out) override;
  ChunkStatus try_receive(std::string& out) override;
  ChunkStatus receive_until(PumpInstant deadline, std::string& out) override;

 private:
  ChunkStatus take(std::string& out);

  std::mutex lock_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<std::string> queue_;
  std::vector<std::string> spares_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

}  // namespace corvane
