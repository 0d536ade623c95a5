#pragma once
// When the host ends without its exit steps (SIGKILL, out of memory), the
// processes of its panes still go, as a closed console takes its processes
// with it: a small process forked before any other holds one end of a
// socket pair, is told each pane's session, and ends those sessions as a
// normal close does once the host's end closes, then every pane's group
// (where the system gives them), which also holds what left its session.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane::platform {

// The variable that marks, beside their pane's CORVANE_PANE_ID, every
// process a pane of this host starts; its value names this host as
// "<pid namespace>:<pid>:<start time>", so that a later start can tell the
// processes of a host that is gone from those of one that still runs.
inline constexpr const char* kHostMarkName = "CORVANE_HOST_ID";
const std::string& host_mark();

// A second mark, which a process keeps when it clears its environment (env
// -i) and leaves the pane's session: a tag in a resource limit the kernel
// no longer enforces (RLIMIT_LOCKS), kept across fork, exec and setsid. It
// names this host (its pid and the low bits of its start time) and one of
// its live panes, in a slot no other live pane of this host holds.
class PaneTag {
 public:
  PaneTag() = default;
  // A tag for a new pane; none held (0) where no slot is free.
  static PaneTag take();
  ~PaneTag();
  PaneTag(PaneTag&& o) noexcept;
  PaneTag& operator=(PaneTag&& o) noexcept;
  PaneTag(const PaneTag&) = delete;
  PaneTag& operator=(const PaneTag&) = delete;
  uint64_t value() const { return value_; }

 private:
  explicit PaneTag(uint64_t value) : value_(value) {}
  uint64_t value_ = 0;
};
// The tag of slot `slot` of the host with that pid and start time (in clock
// ticks after boot), as PaneTag::take makes them.
uint64_t pane_tag_of(pid_t host, unsigned long long host_started, uint64_t slot);
// The tag process pid carries (0: ourselves); none when its limit is no tag.
std::optional<uint64_t> process_pane_tag(pid_t pid);
// Whether the tag names this host.
bool tag_of_this_host(uint64_t tag);

// Starts the watcher. Call before any thread starts; a later call does
// nothing. Without a watcher the calls below do nothing.
void start_session_watcher();
// A pane's session (its leader's pid) from its start until its leader is
// reaped, so that a recycled pid is never taken for it.
void watch_session(pid_t sid);
void unwatch_session(pid_t sid);

// Ends the processes of this user that carry the marks of a pane and of a
// host that is gone (its watcher was killed with it, or there was none):
// SIGHUP, up to `grace`, then SIGKILL. Never those of a host that runs, of
// another pid namespace, or of the pane this program itself was started
// from, nor this program's ancestors. The watcher runs it at every start.
void end_left_by_gone_hosts(std::chrono::milliseconds grace);

}  // namespace corvane::platform
