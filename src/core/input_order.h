#pragma once
// Keys and clicks reach the page in the order they were made. WebKit sends
// the page one key press at a time, the next once the page has handled the
// one before, but a mouse press at once: on a slow page a click overtakes
// keys typed before it, moves the keyboard, and those keys land in what was
// clicked. So a press that follows keys is held, with every key and pointer
// event after it, until a marker key sent behind those keys comes back from
// the page; then they go on in order. The window layer (shell/input_order.cpp)
// feeds it the display's events; this part knows no toolkit.
//
// How long a click waits: as long as the page takes to handle the keys typed
// before it, with no fixed limit. That costs the user nothing the page's own
// slowness did not already cost: a page that handled events in order would
// have acted on the click only after those keys too. Only a page that
// answers nothing at all (no command, no receipt, not the probes sent while
// a click is held) for kPageSilenceLimit is taken as hung, and what is held
// goes on; a page replaced or whose process ended releases it at once, and
// a page idle for kIdleWithoutMarker shows the marker was lost.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

namespace corvane {

using InputInstant = std::chrono::steady_clock::time_point;

// Ten seconds without a word from the page, probes included: where browsers
// call a page hung (a script running that long gets the slow-script
// warning). A page stopped or starved for a few seconds is still waited for.
inline constexpr std::chrono::milliseconds kPageSilenceLimit{10000};
// While a click is held the page is asked this often whether it still runs.
inline constexpr std::chrono::milliseconds kPageProbeEvery{250};
// A page that answers every question at once has nothing queued: if for
// this long the marker still has not come, it was lost on its way (an input
// method that kept it), and waiting longer would hold the window's input
// for good. A page busy with the keys answers between them, never at once.
inline constexpr std::chrono::milliseconds kPromptAnswer{20};
inline constexpr std::chrono::milliseconds kIdleWithoutMarker{3000};

enum class InputKind { KeyPress, Press, Other };

template <class Event>
class InputOrder {
 public:
  struct Hooks {
    std::function<InputInstant()> now;
    // Whether the page has the keyboard (keys typed go to it).
    std::function<bool()> view_has_keys;
    std::function<InputKind(const Event&)> kind;
    // Sends a marker behind the keys handed so far; `after` is the event
    // that waits for it.
    std::function<void(const Event& after)> send_marker;
    // Hands a held event to the page (and frees it).
    std::function<void(Event)> hand_on;
  };

  explicit InputOrder(Hooks hooks) : hooks_(std::move(hooks)) {}

  // Whether an event of this kind must wait behind what is held; if so the
  // caller gives hold() a copy of it, else hands it on at once and calls
  // handed().
  bool must_wait(InputKind kind) const { return !held_.empty() || press_after_keys(kind); }

  void hold(Event e) {
    held_.push_back(std::move(e));
    if (held_.size() == 1) send_marker(held_.front());
  }

  void handed(InputKind kind) {
    if (kind == InputKind::KeyPress && hooks_.view_has_keys()) keys_pending_ = true;
  }

  // The marker came back from the page.
  void marker_seen() {
    if (late_markers_ > 0) {
      // One that was given up on: the page runs again, but it does not
      // answer for a later hold.
      --late_markers_;
    } else if (markers_seen_ < markers_sent_) {
      ++markers_seen_;
    }
    page_answered();
    release();
  }

  // Anything at all from the page: a command, a receipt, a probe's answer.
  void page_answered() { last_answer_ = hooks_.now(); }

  // A probe's answer, `took` after it was asked.
  void probe_answered(std::chrono::milliseconds took) {
    page_answered();
    if (took > kPromptAnswer) prompt_since_.reset();
    else if (!prompt_since_) prompt_since_ = hooks_.now();
  }

  // Called every kPageProbeEvery while waiting: a page silent for the limit
  // is given up on (should it run again, its markers still come first), and
  // so is a marker an idle page never got. True while something is held.
  bool tick() {
    if (!waiting()) return false;
    InputInstant now = hooks_.now();
    if (now - last_answer_ >= kPageSilenceLimit) {
      late_markers_ += markers_sent_ - markers_seen_;
      write_off();
    } else if (prompt_since_ && now - *prompt_since_ >= kIdleWithoutMarker) {
      write_off();
    }
    return waiting();
  }

  // The page was replaced or its process ended: what it owed never comes.
  void page_gone() {
    late_markers_ = 0;
    if (waiting()) write_off();
  }

  bool waiting() const { return markers_seen_ < markers_sent_; }
  size_t held() const { return held_.size(); }

 private:
  bool press_after_keys(InputKind kind) const {
    return kind == InputKind::Press && keys_pending_ && hooks_.view_has_keys();
  }

  void send_marker(const Event& after) {
    ++markers_sent_;
    keys_pending_ = false;
    // The silence counts from the hold on: an idle page had nothing to say.
    last_answer_ = hooks_.now();
    prompt_since_.reset();
    hooks_.send_marker(after);
  }

  // Whatever the page still owes is taken as lost.
  void write_off() {
    markers_seen_ = markers_sent_;
    keys_pending_ = false;
    release();
  }

  // Hands on what is held, in order, up to a press that follows keys handed
  // meanwhile: that one waits for a marker of its own.
  void release() {
    while (!held_.empty() && !waiting()) {
      if (press_after_keys(hooks_.kind(held_.front()))) {
        send_marker(held_.front());
        return;
      }
      Event e = std::move(held_.front());
      held_.pop_front();
      handed(hooks_.kind(e));
      hooks_.hand_on(std::move(e));
    }
  }

  Hooks hooks_;
  // Key presses handed to the page since it last showed it had them all.
  bool keys_pending_ = false;
  // Markers sent and seen back; they come back in the order sent.
  uint64_t markers_sent_ = 0, markers_seen_ = 0;
  // Markers given up on that a page running again still sends back.
  uint64_t late_markers_ = 0;
  InputInstant last_answer_{};
  // Since when every probe was answered at once.
  std::optional<InputInstant> prompt_since_;
  std::deque<Event> held_;
};

}  // namespace corvane
