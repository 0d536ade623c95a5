#pragma once
// The git runner: every repository query of the host starts git through
// these two functions.
#include <string>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace corvane {

using GitEnv = std::vector<std::pair<std::string, std::string>>;

// git's standard output, exactly as printed (decoded as UTF-8), or the error
// text: git's standard error trimmed, or "git not available: <os error>".
Result<std::string> git_run(const std::string& dir, const std::vector<std::string>& args);

// As git_run with variables added to git's environment; the output is trimmed.
Result<std::string> git_run_env(const std::string& dir, const std::vector<std::string>& args, const GitEnv& env);

// The options put before every git command: no optional locks, and settings
// pinned so that the user's configuration cannot change what we parse.
const std::vector<std::string>& git_pinned_options();

}  // namespace corvane
