#pragma once
// Each pane's processes in a container the host can end whole, however they
// detach from the terminal (setsid, daemons that fork twice): a cgroup v2
// group of its own, under a group made for this host beside the host's own.
// The Linux form of a job object that ends its processes when it closes.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace corvane::platform {

class PaneContainer {
 public:
  // None where no cgroup v2 group can be made and entered by us.
  static std::unique_ptr<PaneContainer> create();
  // Ends whatever is left and removes the group.
  ~PaneContainer();
  PaneContainer(const PaneContainer&) = delete;
  PaneContainer& operator=(const PaneContainer&) = delete;

  // A child writes "0" here before exec to move itself in; everything it
  // starts afterwards is born inside.
  int procs_fd() const { return procs_.get(); }
  const std::string& dir() const { return dir_; }
  std::vector<pid_t> members() const;
  // SIGHUP to every member, up to `grace` for them to go, then SIGKILL to
  // the whole group; returns once it is empty (or after a few seconds).
  void end(std::chrono::milliseconds grace);

 private:
  PaneContainer(std::string dir, unique_fd procs) : dir_(std::move(dir)), procs_(std::move(procs)) {}
  std::string dir_;
  unique_fd procs_;
};

// The group that holds this host's pane groups, made on first use; empty
// where there is none.
std::string pane_containers_root();

// Ends every pane group under root and removes them and root: the watcher's
// clean-up once the host is gone.
void end_pane_containers(const std::string& root, std::chrono::milliseconds grace);

// Ends and removes the groups that hosts now gone left beside ours (their
// watcher was killed with them): only groups named as we name them, made by
// this user, whose host pid is no longer that host (gone, a zombie, another
// user's, or a process started after the group was made). A live host's
// groups, another instance's among them, are never touched.
void end_pane_containers_of_gone_hosts(std::chrono::milliseconds grace);

}  // namespace corvane::platform
