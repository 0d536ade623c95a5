#include "explorer/launch_request.h"

#include <filesystem>

namespace corvane {

std::string normalize_open_value(std::string v) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  size_t b = 0, e = v.size();
  while (b < e && is_space(v[b])) ++b;
  while (e > b && is_space(v[e - 1])) --e;
  v = v.substr(b, e - b);
  while (!v.empty() && v.front() == '"') v.erase(0, 1);
  while (!v.empty() && v.back() == '"') v.pop_back();
  // File managers may hand the folder as "<folder>/." (or "<folder>\." on
  // Windows); the root stays the root.
  bool absolute = v.starts_with("/");
  while (v.ends_with("\\.") || v.ends_with("/.")) v.erase(v.size() - 2);
  if (v.empty() && absolute) v = "/";
  if (v.size() == 2 && v[1] == ':') v += '\\';
  return v;
}

namespace {

std::string resolve_against(const std::string& value, const std::optional<std::string>& base) {
  if (!base || base->empty() || value.empty() || value.starts_with("/")) return value;
  std::string joined = (std::filesystem::path(*base) / value).lexically_normal().string();
  while (joined.size() > 1 && joined.ends_with("/")) joined.pop_back();
  return joined;
}

}  // namespace

std::optional<LaunchRequest> parse_launch_request(const std::vector<std::string>& args,
                                                  const std::optional<std::string>& fallback,
                                                  const std::optional<std::string>& base) {
  bool seen = false;
  std::optional<std::string> cwd, agent;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--open") {
      seen = true;
      if (i + 1 < args.size()) cwd = resolve_against(normalize_open_value(args[++i]), base);
      else cwd.reset();
    } else if (args[i] == "--agent") {
      seen = true;
      if (i + 1 < args.size()) agent = args[++i];
      else agent.reset();
    }
  }
  if (!seen) return std::nullopt;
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

}  // namespace corvane
