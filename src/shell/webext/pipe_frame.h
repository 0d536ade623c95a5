#pragma once
// What the window and the web process extension agree on, shared by both
// sides (the extension is built on its own, C++17): the protocol's number,
// which the extension checks before it takes part, and the framing on their
// socket.
// Window to extension, frames: id (8 bytes), key (8), length (4; all ones
// for the end of the channel), then the bytes.
// Extension to window, each led by its kind (1 byte): an answer to each frame,
// its id (8) and whether a channel of the page took it (4); or text the page
// writes to a pane, the pane's id (8), the length (4), then the text (UTF-8).
// All little-endian.
#include <cstddef>
#include <cstdint>

namespace corvane_pipe {

constexpr uint32_t kProtocol = 3;

constexpr size_t kFrameHead = 20;
constexpr char kAnswerKind = 'A';
constexpr char kWriteKind = 'W';
// After the kind: an answer whole, or a write's head.
constexpr size_t kAnswerSize = 12;
constexpr size_t kWriteHead = 12;
// The most text one write carries; more goes as a command.
constexpr size_t kMaxWrite = 1u << 16;
constexpr uint32_t kEndOfChannel = 0xffffffffu;
// The most bytes one frame carries.
constexpr size_t kMaxFrame = 1u << 20;

inline void put_le(char* at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) at[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

inline uint64_t get_le(const char* at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v |= uint64_t(static_cast<unsigned char>(at[i])) << (8 * i);
  return v;
}

}  // namespace corvane_pipe
