#pragma once
// OSC payloads from a pane's output turned into pane events, and working
// folders reported by shells turned into paths.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/utf8.h"

namespace corvane {

namespace osc {
struct Title {
  std::string text;
  bool operator==(const Title&) const = default;
};
struct Cwd {
  std::string path;
  bool operator==(const Cwd&) const = default;
};
struct Notify {
  std::string title;
  std::string body;
  bool operator==(const Notify&) const = default;
};
struct Progress {
  uint8_t state = 0;
  uint8_t percent = 0;
  bool operator==(const Progress&) const = default;
};
struct AgentState {
  std::string state;  // never empty
  std::string app;
  bool operator==(const AgentState&) const = default;
};
struct Prompt {
  std::string marker;  // one character, UTF-8
  std::optional<int32_t> exit_code;
  bool operator==(const Prompt&) const = default;
};
struct Bell {
  bool operator==(const Bell&) const = default;
};
}  // namespace osc

using OscEvent =
    std::variant<osc::Title, osc::Cwd, osc::Notify, osc::Progress, osc::AgentState, osc::Prompt, osc::Bell>;

// Reads the payload (the bytes between ESC ] and the terminator), empties it,
// and appends at most one event. Unknown or malformed payloads add nothing.
void parse_osc(std::string& payload, std::vector<OscEvent>& events);

// The folder named by a reported path: an absolute path as it stands, or
// nothing for any other form.
std::optional<std::string> normalize_osc_path(std::string_view path);

}  // namespace corvane
