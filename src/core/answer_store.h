#pragma once
// Answers too large for the window's reply to a command: WebKit would turn
// them into a script value on the window's thread, holding it for seconds
// at tens of megabytes. They wait here under a token, which the reply
// carries instead, until the page asks for them over one of its byte
// channels.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.h"

namespace corvane {

// Answers up to this size go in the reply itself. A reply of 450 KB (the
// changes of 6,000 files) held the page's thread 80-160 ms; the same answer
// over a byte channel 15-30 ms.
inline constexpr size_t kReplyLimit = 64u << 10;
// The largest message the page gets for one piece of a stored answer.
inline constexpr size_t kAnswerPiece = 1u << 20;

class AnswerStore {
 public:
  // Keeps text for the page of this generation; answers its token.
  uint64_t put(uint64_t generation, std::string text);
  // The answer of token for the page of this generation, once.
  std::optional<std::string> take(uint64_t generation, uint64_t token);
  // A new page: the answers of earlier ones are never asked for.
  void forget_before(uint64_t generation);
  size_t held();

 private:
  struct Held {
    uint64_t generation;
    std::string text;
  };
  std::mutex lock_;
  uint64_t next_ = 1;
  std::map<uint64_t, Held> held_;
};

// Sends text over the channel in messages of at most piece bytes, then ends
// it. False when the page's end went away before the last piece.
bool send_in_pieces(ByteChannel& channel, std::string_view text, size_t piece = kAnswerPiece);

}  // namespace corvane
