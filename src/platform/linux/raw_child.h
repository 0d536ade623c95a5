// What a forked child needs before exec, shared by the pane's and the
// detached starts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvane::platform {

// argv/envp for execve, prepared before the fork.
struct CStrings {
  std::vector<std::string> owned;
  std::vector<char*> ptrs;
  explicit CStrings(std::vector<std::string> v) : owned(std::move(v)) {
    for (auto& s : owned) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
};

// Child side after fork: raw system calls only until exec. The C library's
// calls may be wrapped (sanitizers), and a wrapper may wait on a lock that
// another of our threads held at the fork, for ever. This is the kernel's
// own sigaction, for the raw call.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};

}  // namespace corvane::platform
