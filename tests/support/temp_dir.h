#pragma once
// Shared test fixtures: temporary folders and environment overrides.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::test {

// A fresh folder removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets) an environment variable for the scope; a changed PATH is
// seen by the next program search.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The data folder is worked out afresh from the environment after this is
// made and again after the scope, so no other test sees this test's folder.
class FreshDataDir {
 public:
  FreshDataDir();
  ~FreshDataDir();
  FreshDataDir(const FreshDataDir&) = delete;
  FreshDataDir& operator=(const FreshDataDir&) = delete;
};

void write_file(const std::filesystem::path& p, const std::string& content);
std::string read_file(const std::filesystem::path& p);
// An executable /bin/sh script with the given body (folders created).
void write_script(const std::filesystem::path& p, const std::string& body);

// The machine's programs a test keeps on its PATH: a folder of links to only
// the tools tests run, never a whole system folder, where npm may have put
// agents such as codex or claude.
inline constexpr const char* kMachinePath = CORVANE_TEST_TOOLS_DIR;

// A ~/.profile that starts PATH afresh from kMachinePath, then rest: the
// login shell reads the machine's /etc/profile first, which puts its own
// folders, /usr/local/bin first, on PATH.
std::string own_profile(const std::string& rest = "");

}  // namespace corvane::test
