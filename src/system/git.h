#pragma once
// The git runner: every repository query of the host starts git through
// these two functions.
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace corvane {

using GitEnv = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kGitMissing = "git isn't installed (no git program was found on PATH)";

// git's standard output, exactly as printed (decoded as UTF-8), or the error
// in the user's words: a folder that is missing or no repository, a damaged
// repository, kGitMissing; else git's messages without their "fatal:".
Result<std::string> git_run(const std::string& dir, const std::vector<std::string>& args);

// As git_run, reading at most limit bytes of git's output: past them git is
// ended and the answer is nullopt.
Result<std::optional<std::string>> git_run_bounded(const std::string& dir, const std::vector<std::string>& args,
                                                   size_t limit);

// As git_run, with git's standard output handed to sink piece by piece as
// it arrives (raw bytes, pieces split anywhere) instead of collected.
Result<void> git_run_stream(const std::string& dir, const std::vector<std::string>& args,
                            std::function<void(std::string_view)> sink);

// As git_run with variables added to git's environment; the output is trimmed.
Result<std::string> git_run_env(const std::string& dir, const std::vector<std::string>& args, const GitEnv& env);

// Whether git's ignore rules ignore any of the names (relative to dir) now,
// whether the index tracks them or not.
Result<bool> git_ignores_any(const std::string& dir, const std::vector<std::string>& names);

// A git run started at once whose standard input is handed over later, so
// that git's start-up overlaps other work; it waits for its input. Ended
// with empty input when finish is never called.
class GitPending {
 public:
  GitPending(const std::string& dir, std::vector<std::string> args);
  GitPending(const GitPending&) = delete;
  GitPending& operator=(const GitPending&) = delete;
  ~GitPending();
  // Feeds input, closes git's standard input and answers as git_run_env does.
  Result<std::string> finish(std::string input);

 private:
  std::promise<std::string> input_;
  std::future<Result<std::string>> done_;
  bool fed_ = false;
};

// Why dir cannot be worked in, in the user's words ("The folder “…” doesn't
// exist."); none when it is a folder.
std::optional<std::string> folder_problem(const std::string& dir);

// The options put before every git command: no optional locks, and settings
// pinned so that the user's configuration cannot change what we parse.
const std::vector<std::string>& git_pinned_options();

}  // namespace corvane
