#include "platform/user_shell.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace corvane::platform {

std::optional<std::filesystem::path> login_shell() {
  if (const char* s = std::getenv("SHELL"); s && *s == '/') return std::filesystem::path(s);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_shell &&
      found->pw_shell[0] == '/')
    return std::filesystem::path(found->pw_shell);
  return std::nullopt;
}

}  // namespace corvane::platform
