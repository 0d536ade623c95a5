/*
 * Parses --open and --agent into a LaunchRequest and hands later requests to the page.
 * deliver_launch_request emits "open-request" at once while the page listens, and queues the JSON
 * otherwise. set_launch_listener(true) emits the queue in order under the same lock, so no request
 * overtakes an earlier one. take_launch_request empties a slot, so only the first take sees its
 * request.
 */
#include "explorer/launch_request.h"

#include <filesystem>

#include "core/events.h"

namespace corvane {

// A folder name may hold blanks, quotes and backslashes at either end: it
// is taken as it stands. Only "/." at the end (as file managers may hand a
// folder over) is dropped, which names the same folder.
std::string normalize_open_value(std::string v) {
  // Noted before trimming so that "/." or "//" still ends as "/" rather than empty; "/a/./."
  // becomes "/a".
  bool absolute = v.starts_with("/");
  while (v.ends_with("/.")) v.erase(v.size() - 2);
  while (v.size() > 1 && v.ends_with("/")) v.pop_back();
  if (v.empty() && absolute) v = "/";
  return v;
}

namespace {

std::string resolve_against(const std::string& value, const std::optional<std::string>& base) {
  // A relative value is joined to base and normalized, so "../x" with base "/h/p" gives "/h/x".
  // Absolute or empty values, or a missing base, are kept as they are.
  if (!base || base->empty() || value.empty() || value.starts_with("/")) return value;
  std::string joined = (std::filesystem::path(*base) / value).lexically_normal().string();
  while (joined.size() > 1 && joined.ends_with("/")) joined.pop_back();
  return joined;
}

bool takes_value(const std::string& arg) { return arg == "--open" || arg == "--agent"; }

}  // namespace

bool has_switch(const std::vector<std::string>& args, std::string_view name) {
  for (size_t i = 1; i < args.size(); ++i) {
    // The value after --open or --agent is skipped, so "--open --help" does not count as --help.
    if (takes_value(args[i])) ++i;
    else if (args[i] == name) return true;
  }
  return false;
}

std::optional<LaunchRequest> parse_launch_request(const std::vector<std::string>& args,
                                                  const std::optional<std::string>& fallback,
                                                  const std::optional<std::string>& base) {
  bool seen = false;
  std::optional<std::string> cwd, agent;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--open") {
      seen = true;
      // A later --open or --agent replaces an earlier one. One at the very end, with no value,
      // clears it but still counts as given.
      if (i + 1 < args.size()) cwd = resolve_against(normalize_open_value(args[++i]), base);
      else cwd.reset();
    } else if (args[i] == "--agent") {
      seen = true;
      if (i + 1 < args.size()) agent = args[++i];
      else agent.reset();
    }
  }
  if (!seen) return std::nullopt;
  // When no --open folder is left, fallback is used.
  return LaunchRequest{cwd ? cwd : fallback, agent};
}

OJson launch_request_json(const LaunchRequest& r) {
  OJson j = OJson::object();
  j["cwd"] = or_null(r.cwd);
  j["agent"] = or_null(r.agent);
  return j;
}

std::optional<LaunchRequest> take_launch_request(LaunchSlot& slot) {
  std::lock_guard g(slot.lock);
  return std::exchange(slot.request, std::nullopt);
}

namespace {

struct LaunchQueue {
  std::mutex lock;
  bool listening = false;
  std::vector<OJson> waiting;
};

LaunchQueue& launch_queue() {
  static LaunchQueue q;
  return q;
}

}  // namespace

void deliver_launch_request(const LaunchRequest& request) {
  auto& q = launch_queue();
  std::lock_guard g(q.lock);
  if (q.listening) emit_event("open-request", launch_request_json(request));
  else q.waiting.push_back(launch_request_json(request));
}

void set_launch_listener(bool listening) {
  auto& q = launch_queue();
  std::lock_guard g(q.lock);
  q.listening = listening;
  if (!listening) return;
  // Under the lock: a request handed over meanwhile goes after these.
  for (const auto& r : q.waiting) emit_event("open-request", r);
  q.waiting.clear();
}

}  // namespace corvane
