#pragma once
// Panes flooding their terminals (`yes`) into bounded channel streams, each
// read by a page of a given behaviour: the rig of the flood tests and the
// host memory benchmark.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "pty/channel_stream.h"
#include "pty/pump.h"
#include "pty/registry.h"
#include "support/temp_dir.h"

namespace corvane::test {

class FloodPage {
 public:
  enum class Mode {
    Acknowledges,            // reads, confirms and acknowledges at once
    AcknowledgesLate,        // reads at once, confirms and acknowledges twice a second
    ReadsNeverAcknowledges,  // reads and confirms, never acknowledges
    Stalled,                 // reads nothing
  };
  FloodPage(Mode mode, PtyState ptys, std::shared_ptr<StreamBudget> budget);
  ~FloodPage();
  void start(uint32_t id, pid_t pid);
  void stop();
  uint64_t received() const { return received_.load(); }

  Mode mode;
  PtyState ptys;
  std::shared_ptr<ChannelStream> stream;
  uint32_t id = 0;
  pid_t pid = 0;

 private:
  void run();
  std::atomic<uint64_t> received_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class FloodRig {
 public:
  FloodRig();
  ~FloodRig();
  // A pane running `yes` with a long line, read by a page of the mode.
  std::shared_ptr<FloodPage> start(FloodPage::Mode mode);

  ScopedEnv shell{"SHELL", "/bin/sh"};
  PtyState ptys;
  std::shared_ptr<StreamBudget> budget = std::make_shared<StreamBudget>();
  std::vector<std::shared_ptr<FloodPage>> pages;
};

uint64_t rss_bytes();
// What the process has written so far (/proc/<pid>/io).
uint64_t written_bytes(pid_t pid);
// Asleep and writing nothing for half a second.
bool blocked_in_write(pid_t pid);
// The default, or CORVANE_FLOOD_SECONDS for a quick local run.
std::chrono::seconds flood_seconds(int fallback);

}  // namespace corvane::test
