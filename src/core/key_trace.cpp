#include "core/key_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace corvane {
namespace {

struct Trace {
  std::mutex lock;
  std::FILE* file = nullptr;
};

Trace* open_trace() {
  const char* path = std::getenv("CORVANE_KEYPATH_TRACE");
  if (!path || !*path) return nullptr;
  auto* t = new Trace();
  // Not inherited by the panes' processes.
  t->file = std::fopen(path, "ae");
  if (!t->file) {
    delete t;
    return nullptr;
  }
  return t;
}

Trace* trace() {
  static Trace* t = open_trace();
  return t;
}

}  // namespace

bool key_trace_on() { return trace() != nullptr; }

void key_trace_mark(std::string_view hop) {
  Trace* t = trace();
  if (!t) return;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::lock_guard g(t->lock);
  std::fprintf(t->file, "%.*s %lld\n", int(hop.size()), hop.data(), static_cast<long long>(us));
  std::fflush(t->file);
}

}  // namespace corvane
