#pragma once
// The git runner: every repository query of the host starts git through
// these two functions.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace corvane {

using GitEnv = std::vector<std::pair<std::string, std::string>>;

// git's standard output, exactly as printed (decoded as UTF-8), or the error
// text: git's standard error trimmed, or "git not available: <os error>".
Result<std::string> git_run(const std::string& dir, const std::vector<std::string>& args);

// As git_run, with git's standard output handed to sink piece by piece as
// it arrives (raw bytes, pieces split anywhere) instead of collected.
Result<void> git_run_stream(const std::string& dir, const std::vector<std::string>& args,
                            std::function<void(std::string_view)> sink);

// As git_run with variables added to git's environment; the output is trimmed.
Result<std::string> git_run_env(const std::string& dir, const std::vector<std::string>& args, const GitEnv& env);

// The options put before every git command: no optional locks, and settings
// pinned so that the user's configuration cannot change what we parse.
const std::vector<std::string>& git_pinned_options();

}  // namespace corvane
