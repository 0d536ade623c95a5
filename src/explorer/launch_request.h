#pragma once
// Launch requests: a folder to open and an agent to start, from our own
// command line or from a later launch handed to us.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvane {

struct LaunchRequest {
  std::optional<std::string> cwd;
  std::optional<std::string> agent;
};

// The launch-request slot: filled at start, emptied by the page's first take.
struct LaunchSlot {
  std::mutex lock;
  std::optional<LaunchRequest> request;
};

// args[0] is the program path. None when neither --open nor --agent is given.
// A relative --open folder is taken from `base`, the launching process's
// working folder, when known.
std::optional<LaunchRequest> parse_launch_request(const std::vector<std::string>& args,
                                                  const std::optional<std::string>& fallback_cwd,
                                                  const std::optional<std::string>& base = std::nullopt);
std::string normalize_open_value(std::string value);
// Whether the switch stands on its own among the arguments (args[0] is the
// program path); the value of --open or --agent is never a switch, whatever
// it looks like.
bool has_switch(const std::vector<std::string>& args, std::string_view name);
OJson launch_request_json(const LaunchRequest& request);
std::optional<LaunchRequest> take_launch_request(LaunchSlot& slot);

// A later launch's request goes to the page as "open-request" once the page
// listens for it; those handed over before (the page still loading, or
// reloading) wait and go out in the order they came.
void deliver_launch_request(const LaunchRequest& request);
// The page started (true) or stopped (false: a new page is loading)
// listening for "open-request".
void set_launch_listener(bool listening);

}  // namespace corvane
