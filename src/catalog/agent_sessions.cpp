#include "catalog/agent_sessions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <random>

#include "catalog/quote.h"
#include "platform/known_folders.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxId = 128;
constexpr size_t kUuidLength = 36;

// Claude Code takes the id of a new conversation (--session-id) and continues
// one by id (--resume). Codex picks its own id, names its conversation file
// after it and continues one by id (resume <id>). The other agents can only
// continue the folder's latest conversation, which two panes in one folder
// would share: they start fresh.
constexpr std::array<AgentSessionRule, 2> kRules = {{
    {"claude", "--session-id {id}", "--resume {id}", "", ""},
    {"codex", "", "resume {id}", "CODEX_HOME", ".codex"},
}};

bool is_uuid(std::string_view s) {
  if (s.size() != kUuidLength) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

std::optional<fs::path> session_folder(const AgentSessionRule& rule) {
  if (rule.home_dir.empty()) return std::nullopt;
  std::optional<fs::path> folder;
  if (const char* base = std::getenv(std::string(rule.dir_variable).c_str()); base && *base)
    folder = fs::path(base) / "sessions";
  else if (auto home = platform::home_folder())
    folder = *home / std::string(rule.home_dir) / "sessions";
  if (!folder) return std::nullopt;
  // Open files are seen with their links resolved.
  std::error_code ec;
  auto real = fs::weakly_canonical(*folder, ec);
  return ec ? *folder : real;
}

const AgentSessionRule* session_rule(std::string_view agent) {
  auto it = std::find_if(kRules.begin(), kRules.end(), [&](const auto& r) { return r.id == agent; });
  return it == kRules.end() ? nullptr : &*it;
}

std::string session_args(std::string_view args, const std::string& id) {
  std::string out;
  for (size_t i = 0; i < args.size();) {
    if (args.substr(i).starts_with("{id}")) {
      out += sh_quote(id);
      i += 4;
    } else {
      out += args[i++];
    }
  }
  return out;
}

bool valid_session_id(std::string_view id) {
  // Never an option to the agent: a letter or digit first.
  return !id.empty() && id.size() <= kMaxId && std::isalnum(static_cast<unsigned char>(id[0])) &&
         std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

std::string new_session_id() {
  std::random_device rd;
  std::array<unsigned char, 16> b;
  for (auto& x : b) x = static_cast<unsigned char>(rd());
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

std::optional<std::string> session_of_file(const fs::path& folder, const fs::path& file) {
  auto [end, _] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  if (end != folder.end()) return std::nullopt;
  std::string name = file.filename().string();
  if (!name.ends_with(".jsonl")) return std::nullopt;
  std::string stem = name.substr(0, name.size() - 6);
  if (stem.size() < kUuidLength) return std::nullopt;
  std::string id = stem.substr(stem.size() - kUuidLength);
  if (!is_uuid(id)) return std::nullopt;
  return id;
}

}  // namespace corvane
