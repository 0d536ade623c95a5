#pragma once
// A real git repository in a temporary folder, with git's global and system
// configuration shut out so the machine's settings cannot interfere.
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvane::test {

// Points HOME and git's global configuration at a private folder for the
// scope (one per test process).
class IsolatedGit {
 public:
  IsolatedGit();

 private:
  TempDir home_;
  ScopedEnv home_env_, global_env_, nosystem_env_, lang_env_;
};

class GitRepo {
 public:
  // init: run "git init" with branch main and a local identity.
  explicit GitRepo(bool init = true);
  const std::filesystem::path& path() const { return dir_.path(); }
  std::string str() const { return dir_.path().string(); }
  std::filesystem::path operator/(const std::string& rel) const { return dir_.path() / rel; }

  // Runs git in the repository; fails the test on a non-zero exit.
  std::string git(const std::vector<std::string>& args) const;
  void write(const std::string& rel, const std::string& content) const;
  // Adds everything and commits.
  void commit_all(const std::string& message = "commit") const;

 private:
  IsolatedGit isolated_;
  TempDir dir_;
};

// Git's answer without its final newlines.
inline std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Runs git with the arguments in dir; answers stdout, the exit code in *code.
std::string run_git(const std::filesystem::path& dir, const std::vector<std::string>& args, int* code = nullptr);

}  // namespace corvane::test
