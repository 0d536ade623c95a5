#include "pty/osc_cut.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "pty/pump.h"

namespace corvane {
namespace {

constexpr char kBel = 0x07, kCan = 0x18, kSub = 0x1A, kEsc = 0x1B;
// UTF-8 of U+0080..U+009F: 0xC2, then 0x80..0x9F; U+009D opens an OSC.
constexpr char kC1Lead = '\xC2';
constexpr unsigned char kC1Osc = 0x9D;
constexpr std::string_view kPassWhole = "1337;";

bool is_c1_tail(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

}  // namespace

void OscCut::cut(std::string& bytes) {
  size_t w = 0;  // bytes kept so far, at the front
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char ch = bytes[i];
    const auto c = static_cast<unsigned char>(ch);
    if (held_c2_) {
      held_c2_ = false;
      const bool dropped = std::exchange(c2_dropped_, false);
      if (is_c1_tail(c)) {
        // An 8-bit control: it ends the open sequence, or opens one. A lead
        // byte left out goes back in before it (at the front when it came
        // at the end of the batch before).
        if (dropped) {
          if (w == i) bytes.insert(i++, 1, kC1Lead);
          bytes[w++] = kC1Lead;
        }
        bytes[w++] = ch;
        state_ = c == kC1Osc ? State::Osc : State::Ground;
        payload_ = 0;
        ident_.clear();
        continue;
      }
      // The rest of the character it began is left out with it; any other
      // byte is read as it stands, as the emulator's decoder does.
      if (dropped && (c & 0xC0) == 0x80) continue;
    }
    switch (state_) {
      case State::Ground: {
        // Most output holds neither byte that may begin a sequence: it is
        // kept as it is, up to the next one.
        size_t next = i;
        while (next < bytes.size() && bytes[next] != kEsc && bytes[next] != kC1Lead) ++next;
        if (w != i) std::memmove(&bytes[w], &bytes[i], next - i);
        w += next - i;
        i = next;
        if (i == bytes.size()) break;
        if (bytes[i] == kEsc) state_ = State::Escape;
        else held_c2_ = true;
        bytes[w++] = bytes[i];
        break;
      }
      case State::Escape:
        bytes[w++] = ch;
        if (ch == ']') {
          state_ = State::Osc;
          payload_ = 0;
          ident_.clear();
        } else if (ch == kC1Lead) {
          state_ = State::Ground;
          held_c2_ = true;
        } else if (ch != kEsc) {
          state_ = State::Ground;
        }
        break;
      case State::Osc:
        if (ch == kBel || ch == kCan || ch == kSub || ch == kEsc) {
          bytes[w++] = ch;
          state_ = ch == kEsc ? State::Escape : State::Ground;
        } else if (c < 0x20) {
          bytes[w++] = ch;  // ignored inside a sequence, and kept
        } else if (payload_ < kOscLimit || ident_ == kPassWhole) {
          ++payload_;
          if (ident_.size() < kPassWhole.size()) ident_.push_back(ch);
          held_c2_ = ch == kC1Lead;
          bytes[w++] = ch;
        } else if (ch == kC1Lead) {
          // Left out, unless it turns out to lead an 8-bit control.
          held_c2_ = true;
          c2_dropped_ = true;
        }
        break;
    }
  }
  bytes.resize(w);
}

}  // namespace corvane
