#pragma once
// Where no pane group can be had: the host becomes its descendants' reaper
// (a child subreaper), so that what a pane's processes leave behind (setsid,
// daemons that fork twice) is re-parented to us instead of the system, and
// can still be ended with its pane. Adopted processes are told by the pane's
// tag, which they inherit whatever they do with their environment and
// session, and by a mark in their environment.
//
// The host reaps the adopted ones itself, never the children it waits for by
// id: those are registered while they are started (ChildStart).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace corvane::platform {

// Makes us the reaper of our descendants and starts reaping the adopted
// ones; later calls do nothing. False where the system refuses.
bool adopt_orphans();

// Held across the start of a child that we wait for by id and that leads a
// session of its own; keep(pid) registers it before the reaper can look.
class ChildStart {
 public:
  ChildStart();
  ~ChildStart();
  ChildStart(const ChildStart&) = delete;
  ChildStart& operator=(const ChildStart&) = delete;
  void keep(pid_t pid);

 private:
  std::unique_lock<std::mutex> lock_;
};
// After its waiter reaped it.
void forget_child(pid_t pid);

// Ends the adopted processes whose environment holds mark ("NAME=value") or
// that carry the pane tag `tag` (session_watch.h; 0: none), and what they
// start meanwhile: SIGHUP, up to `grace`, then SIGKILL.
void end_adopted(const std::string& mark, uint64_t tag, std::chrono::milliseconds grace);

}  // namespace corvane::platform
