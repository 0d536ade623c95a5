#include "platform/crash.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace corvane::platform {
namespace {

void (*reporter)(std::string_view) = nullptr;
volatile sig_atomic_t reporting = 0;

void handler(int sig) {
  // A second fault while reporting ends the process at once.
  if (!reporting && reporter) {
    reporting = 1;
    std::string text = "fatal signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    reporter(text);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void on_fatal_signal(void (*report)(std::string_view)) {
  reporter = report;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

}  // namespace corvane::platform
