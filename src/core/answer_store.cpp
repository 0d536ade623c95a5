#include "core/answer_store.h"

#include <algorithm>

namespace corvane {

uint64_t AnswerStore::put(uint64_t generation, std::string text) {
  std::lock_guard g(lock_);
  uint64_t token = next_++;
  held_.emplace(token, Held{generation, std::move(text)});
  return token;
}

std::optional<std::string> AnswerStore::take(uint64_t generation, uint64_t token) {
  std::lock_guard g(lock_);
  auto it = held_.find(token);
  if (it == held_.end() || it->second.generation != generation) return std::nullopt;
  std::string text = std::move(it->second.text);
  held_.erase(it);
  return text;
}

void AnswerStore::forget_before(uint64_t generation) {
  std::lock_guard g(lock_);
  std::erase_if(held_, [&](const auto& h) { return h.second.generation < generation; });
}

size_t AnswerStore::held() {
  std::lock_guard g(lock_);
  return held_.size();
}

bool send_in_pieces(ByteChannel& channel, std::string_view text, size_t piece) {
  bool sent = true;
  for (size_t at = 0; at < text.size() && sent; at += piece)
    sent = channel.send(text.substr(at, std::min(piece, text.size() - at)));
  channel.close();
  return sent;
}

}  // namespace corvane
