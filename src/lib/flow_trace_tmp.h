/*
 * Writes one timestamped line to stderr per call, and only if CORVANE_TRACE_FLOW was set at the
 * first call.
 */
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
inline void flow_trace(const char* what, unsigned long long v) {
  static bool on = std::getenv("CORVANE_TRACE_FLOW") != nullptr;
  if (!on) return;
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::fprintf(stderr, "TRACE %.1f %s %llu\n", ms, what, v);
}
