#pragma once
// The secret scanner: credential-looking text among a repository's pending
// changes (added lines and untracked files), with masked previews.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvane {

struct SecretFinding {
  std::string file;
  uint32_t line = 0;
  std::string preview;
};

constexpr size_t kMaxSecretFindings = 20;

Result<std::vector<SecretFinding>> scan_secrets(const std::string& path);

// The masked preview of the line's first finding, or none.
std::optional<std::string> match_secret_rules(std::string_view line);
std::string mask_secret(std::string_view secret);

}  // namespace corvane
