/*
 * Installs a handler for fatal signals that appends one line (wall-clock seconds, a caller-given
 * label, the signal number and its name) to a log file, then lets the signal's default action end
 * the process. on_fatal_signal copies the path and label into static buffers beforehand, so the
 * handler only reads fixed memory and calls async-signal-safe functions. It also runs on its own
 * alternate stack.
 */
#include "platform/crash.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace corvane::platform {
namespace {

// The first byte is zero until on_fatal_signal copies a path that fits; while it stays zero, the
// handler writes nothing and only re-raises.
char log_path[PATH_MAX];
char line_label[128];
// Set before anything is written, so a signal that arrives while a report is being written skips
// straight to the default action.
volatile sig_atomic_t reporting = 0;
// Deep recursion faults on a full stack; the handler runs on its own.
alignas(16) char alt_stack[64 * 1024];

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "Segmentation fault";
    case SIGBUS: return "Bus error";
    case SIGFPE: return "Floating point exception";
    case SIGILL: return "Illegal instruction";
    case SIGABRT: return "Aborted";
    default: return "signal";
  }
}

// Small appenders over a fixed buffer: no allocation, no locale, no stdio.
struct Line {
  char buf[512];
  size_t len = 0;
  void add(const char* s) {
    while (*s && len < sizeof buf) buf[len++] = *s++;
  }
  // Negative numbers print as 0. Digits come out least significant first and are appended
  // reversed: 143 is stored as "341" and added as "143". Anything past the 512-byte buffer is
  // dropped.
  void add(long long n) {
    char digits[24];
    int i = 0;
    if (n < 0) n = 0;
    do digits[i++] = static_cast<char>('0' + n % 10);
    while ((n /= 10) > 0 && i < 24);
    while (i > 0 && len < sizeof buf) buf[len++] = digits[--i];
  }
};

void handler(int sig) {
  // A second fault while reporting ends the process at once.
  if (!reporting && log_path[0]) {
    reporting = 1;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    Line line;
    line.add("[unix ");
    line.add(static_cast<long long>(now.tv_sec));
    line.add("] ");
    line.add(line_label);
    line.add(": fatal signal ");
    line.add(static_cast<long long>(sig));
    line.add(" (");
    line.add(signal_name(sig));
    line.add(")\n");
    int fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ssize_t ignored = write(fd, line.buf, line.len);
      (void)ignored;
      close(fd);
    }
  }
  // Restores the default action and raises again, so the process ends by the same signal it caught
  // (with a core dump where that signal makes one).
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void on_fatal_signal(const std::filesystem::path& log_file, std::string_view label) {
  const std::string& p = log_file.native();
  if (p.size() < sizeof log_path) {
    std::copy(p.begin(), p.end(), log_path);
    log_path[p.size()] = '\0';
  }
  size_t n = std::min(label.size(), sizeof line_label - 1);
  std::copy_n(label.begin(), n, line_label);
  line_label[n] = '\0';
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // SA_RESETHAND restores the default before the handler runs, so a fault inside the handler ends
  // the process at once. SA_ONSTACK places it on alt_stack.
  sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

}  // namespace corvane::platform
