#include "platform/session_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/pane_container.h"
#include "platform/process_tree.h"

namespace corvane::platform {
namespace {

std::atomic<int> host_end{-1};

struct Message {
  char op;  // '+' watch, '-' forget
  pid_t sid;
};

void end_pane_session(pid_t sid) {
  // The leader is still the session's (not a recycled pid) while it leads it.
  if (getsid(sid) == sid) kill_process_tree(sid);
  end_session(sid, kSessionGrace);
}

[[noreturn]] void watch(int fd, const std::string& containers) {
  // A group of its own: the terminal's Ctrl+C or a signal to the host's
  // group does not end it before the host.
  setpgid(0, 0);
  for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE}) signal(sig, SIG_IGN);
  prctl(PR_SET_NAME, "corvane-watch");
  // Nothing of the host's held open: not its terminal, not the pipes of
  // whoever started it.
  if (fd != 3) {
    dup2(fd, 3);
    close(fd);
    fd = 3;
  }
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int std = 0; std < 3; ++std) dup2(null, std);
  }
  close_range(4, ~0U, 0);

  // What hosts killed with their watcher left behind ends now.
  std::thread earlier;
  if (!containers.empty()) {
    try {
      earlier = std::thread([] { end_pane_containers_of_gone_hosts(kSessionGrace); });
    } catch (...) {
    }
  }

  std::set<pid_t> sessions;
  for (;;) {
    Message m{};
    ssize_t n = recv(fd, &m, sizeof m, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n != ssize_t(sizeof m)) break;  // the host's end closed
    if (m.op == '+') sessions.insert(m.sid);
    else sessions.erase(m.sid);
  }
  // Side by side, as the host's own exit does: one grace, not one each.
  std::vector<std::thread> ends;
  for (pid_t sid : sessions) {
    try {
      ends.emplace_back(end_pane_session, sid);
    } catch (...) {
      end_pane_session(sid);
    }
  }
  for (auto& t : ends) t.join();
  if (earlier.joinable()) earlier.join();
  // What left the sessions (setsid, daemons) is still in the panes' groups.
  end_pane_containers(containers, kSessionGrace);
  _exit(0);
}

void tell(char op, pid_t sid) {
  int fd = host_end.load();
  if (fd < 0 || sid <= 1) return;
  Message m{op, sid};
  ssize_t n;
  do n = send(fd, &m, sizeof m, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
}

}  // namespace

void start_session_watcher() {
  if (host_end.load() >= 0) return;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
  // Made before the fork, so the watcher knows where the panes' groups are.
  const std::string containers = pane_containers_root();
  pid_t pid = fork();
  if (pid < 0) {
    close(pair[0]);
    close(pair[1]);
    return;
  }
  if (pid == 0) {
    close(pair[0]);
    watch(pair[1], containers);
  }
  close(pair[1]);
  host_end.store(pair[0]);
}

void watch_session(pid_t sid) { tell('+', sid); }
void unwatch_session(pid_t sid) { tell('-', sid); }

}  // namespace corvane::platform
