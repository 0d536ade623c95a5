/*
 * Implements the test fixtures: a uniquely named temporary folder removed with all it holds, an
 * environment variable set for a scope and restored after it, and a data-folder reset at both ends
 * of a scope. It also holds small helpers that write, read and make executable files. ScopedEnv
 * and FreshDataDir do their work in both constructor and destructor, so nested ones undo their
 * changes in reverse order.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "env/environment.h"
#include "fatal/fatal.h"

namespace corvane::test {
namespace fs = std::filesystem;

FreshDataDir::FreshDataDir() { reset_data_dir_for_tests(); }
FreshDataDir::~FreshDataDir() { reset_data_dir_for_tests(); }

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "corvane-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer itself, which is why tmpl is passed as writable
  // data.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // canonical resolves any symbolic link in the temporary folder's path.
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only folders removable again.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Rights are added while the iterator stands on a folder, before increment enters it, so a
    // folder without read or search rights is listable by then. Links are skipped because
    // permissions would follow them out of the folder.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The iterator covers only what lies under path_, so the top folder is opened up here. Every
  // call takes ec, so nothing throws out of the destructor.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // old_ stays empty when the variable was unset, so the destructor unsets it rather than setting
  // it to an empty string.
  if (const char* v = std::getenv(name)) old_ = v;
  if (value) setenv(name, value->c_str(), 1);
  else unsetenv(name);
  if (name_ == "PATH") forget_program_search_for_tests();
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
  if (name_ == "PATH") forget_program_search_for_tests();
}

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
}

void write_script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body);
  // owner_all replaces the mode, leaving read, write and execute for the owner only; write_file's
  // stream is already closed by then.
  fs::permissions(p, fs::perms::owner_all);
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string own_profile(const std::string& rest) { return std::string("PATH=") + kMachinePath + "\n" + rest; }

}  // namespace corvane::test
