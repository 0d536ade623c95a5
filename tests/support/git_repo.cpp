/*
 * Real git repositories for tests, run through the platform process runner with the user's git
 * configuration shut out. IsolatedGit points HOME and the global config at a temporary folder and
 * turns off the system config; GitRepo holds one and is built after it, so every git call the
 * repository makes already sees that environment.
 */
#include "support/git_repo.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace corvane::test {

IsolatedGit::IsolatedGit()
    : home_env_("HOME", home_.path().string()),
      global_env_("GIT_CONFIG_GLOBAL", (home_.path() / "gitconfig").string()),
      nosystem_env_("GIT_CONFIG_NOSYSTEM", "1"),
      lang_env_("LC_ALL", "C") {
  // Creates the file GIT_CONFIG_GLOBAL names, so git reads it instead of any real global file.
  write_file(home_.path() / "gitconfig", "");
}

std::string run_git(const std::filesystem::path& dir, const std::vector<std::string>& args, int* code) {
  platform::ProcessOptions o;
  o.argv = {"git", "-C", dir.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  auto r = platform::run_process(o);
  if (!r) {
    ADD_FAILURE() << r.error();
    if (code) *code = -1;
    return {};
  }
  // With a code pointer the caller judges the exit status; without one, a non-zero exit fails the
  // test, and stdout is answered either way.
  if (code) *code = r->exit_code;
  else if (r->exit_code != 0) ADD_FAILURE() << "git " << testing::PrintToString(args) << ": " << r->err;
  return r->out;
}

GitRepo::GitRepo(bool init) {
  if (!init) return;
  git({"init", "-q", "-b", "main"});
  git({"config", "user.name", "Test User"});
  git({"config", "user.email", "test@example.invalid"});
  // Local settings, so commits need no global identity and no signing key.
  git({"config", "commit.gpgsign", "false"});
}

std::string GitRepo::git(const std::vector<std::string>& args) const { return run_git(path(), args); }

void GitRepo::write(const std::string& rel, const std::string& content) const { write_file(path() / rel, content); }

void GitRepo::commit_all(const std::string& message) const {
  git({"add", "-A"});
  git({"commit", "-q", "-m", message});
}

}  // namespace corvane::test
