#pragma once
// What the page's terminal keeps of an OSC sequence: at most kOscLimit bytes
// of payload. A terminal emulator holds a sequence's payload as one string
// until it ends (xterm.js up to ten million characters), and a page that
// held a 16 MiB title once keeps the memory it took; no title, link,
// colour or notification needs more. Inline images and files (OSC 1337),
// which the image add-on reads with limits of its own, pass whole.
//
// The rest of a longer payload is left out of the bytes sent on; every
// control byte stays, so the emulator ends the sequence where it would
// have, and what follows it is shown as before. Sequences are told as the
// emulator tells them: ESC ] or the 8-bit OSC (U+009D) opens one; BEL, ESC,
// CAN, SUB or any 8-bit control (U+0080 to U+009F) ends it.
#include <cstddef>
#include <string>

namespace corvane {

class OscCut {
 public:
  // Takes one batch of a pane's output, in order, and leaves out of it what
  // goes beyond the limit.
  void cut(std::string& bytes);

 private:
  enum class State { Ground, Escape, Osc };
  State state_ = State::Ground;
  size_t payload_ = 0;   // payload bytes of the open sequence so far
  std::string ident_;    // its first bytes, enough to tell OSC 1337
  bool held_c2_ = false;     // the last byte was a 0xC2, which may lead an 8-bit control
  bool c2_dropped_ = false;  // ... and it was left out, as payload beyond the limit
};

}  // namespace corvane
