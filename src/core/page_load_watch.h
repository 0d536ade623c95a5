#pragma once
// When the page-load watchdog asks. A page whose first render takes long is
// not a page that failed: on a busy machine it comes after the first limit.
// What tells them apart is whether the web view's processes still work at
// it, so the box asks only once they have done no work for a while: stopped,
// hung, or idle after a failure. The window layer (shell/watch.cpp) looks at
// their CPU time; this part knows no toolkit.
#include <chrono>
#include <deque>
#include <utility>

namespace corvane {

using WatchInstant = std::chrono::steady_clock::time_point;

// Never asked before this, after the start.
inline constexpr std::chrono::seconds kPageLoadFirstLimit{20};
// Asked once the web view's processes have done less than kPageLoadWork of
// CPU time over this long: far below what a page on its way takes on a busy
// machine (hundreds of milliseconds), above what idle ones do (tens).
inline constexpr std::chrono::seconds kPageLoadSilence{10};
inline constexpr std::chrono::milliseconds kPageLoadWork{100};

class PageLoadWatch {
 public:
  explicit PageLoadWatch(WatchInstant start) : start_(start) {}

  // One look: the web view's processes' CPU time so far. True when the page
  // has shown no sign of life for kPageLoadSilence, past the first limit.
  bool ask(WatchInstant now, std::chrono::nanoseconds cpu) {
    looks_.emplace_back(now, cpu);
    // The oldest look kept is the newest one at least kPageLoadSilence old.
    while (looks_.size() > 1 && now - looks_[1].first >= kPageLoadSilence) looks_.pop_front();
    bool silent = now - looks_.front().first >= kPageLoadSilence && cpu - looks_.front().second < kPageLoadWork;
    return now - start_ >= kPageLoadFirstLimit && silent;
  }

 private:
  WatchInstant start_;
  std::deque<std::pair<WatchInstant, std::chrono::nanoseconds>> looks_;
};

}  // namespace corvane
