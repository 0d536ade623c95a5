#pragma once
// Another X client that takes the clipboard with whatever targets a test
// gives it, as a browser or a password manager would.
#include <X11/Xlib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace corvane::test {

class XOwner {
 public:
  XOwner();
  ~XOwner();
  // Takes the clipboard offering these targets (name → bytes); returns once owned.
  void own(std::map<std::string, std::string> offers);

 private:
  void run();
  Display* d_ = nullptr;
  Window win_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::optional<std::map<std::string, std::string>> pending_;
  std::map<Atom, std::string> offers_;
  bool stop_ = false;
};

}  // namespace corvane::test
