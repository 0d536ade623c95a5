#pragma once
// A private X server (Xvfb) for tests that need a display: it picks a free
// display number itself and DISPLAY points at it until the object ends.
#include <sys/types.h>

#include <string>

namespace corvane::test {

class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool ok() const { return pid_ > 0 && !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace corvane::test
