/*
 * Starts Xvfb in a child that writes its chosen display number to a pipe, reads that number in the
 * parent and points DISPLAY at it. The destructor stops and reaps the child. A failed pipe, fork
 * or start leaves display_ empty, so ok() is false.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace corvane::test {

Xvfb::Xvfb() {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // The server goes with the test, however the test ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Only the display-number pipe crosses the exec, as descriptor 3.
    if (p[1] == 3) fcntl(3, F_SETFD, 0);
    else dup2(p[1], 3);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "320x240x24", "-nocursor",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(p[1]);
  std::string number;
  pollfd pfd{p[0], POLLIN, 0};
  // Reading ends at a newline, at end of file when the child exits or fails to start, or after 20
  // seconds with nothing to read.
  while (number.find('\n') == std::string::npos && poll(&pfd, 1, 20000) > 0) {
    char buf[32];
    ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  close(p[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (pid_ > 0 && !number.empty()) {
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
  }
}

Xvfb::~Xvfb() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace corvane::test
