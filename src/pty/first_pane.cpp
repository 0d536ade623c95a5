#include "pty/first_pane.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace corvane {
namespace {

struct Held {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<SpawnRequest> expected;
  std::optional<StartedPane> pane;
  // Each start gets a number, so an old time limit never ends a newer pane.
  uint64_t generation = 0;
  // pty_spawn calls so far: a pane started after one it was meant for is late.
  uint64_t spawns = 0;
};

Held& held() {
  static Held* h = new Held;  // outlives every thread that may still use it
  return *h;
}

std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Ending a pane may wait a moment for its session to take the hang-up: off
// the caller's way, and never under the lock.
void discard_later(std::optional<StartedPane> pane) {
  if (!pane) return;
  try {
    std::thread([pane = std::move(pane)]() mutable { discard_started(*pane); }).detach();
  } catch (const std::system_error&) {
    discard_started(*pane);
  }
}

}  // namespace

bool same_shell_request(const SpawnRequest& a, const SpawnRequest& b) {
  auto plain = [](const SpawnRequest& r) {
    return !r.agent_id && !r.install && !r.provider && !r.model && !r.session_id && !r.resume.value_or(false);
  };
  return plain(a) && plain(b) && a.profile_id == b.profile_id && a.cwd.has_value() == b.cwd.has_value() &&
         (!a.cwd || without_trailing_slash(*a.cwd) == without_trailing_slash(*b.cwd));
}

uint64_t spawns_so_far() {
  auto& h = held();
  std::lock_guard g(h.lock);
  return h.spawns;
}

bool start_first_pane(PtyState& ptys, Catalog& catalog, const SpawnRequest& expected, uint64_t spawns_before,
                      std::chrono::milliseconds limit) {
  auto& h = held();
  auto spec = resolve_spawn(catalog, expected, spawn_hooks());
  if (!spec) return false;
  auto started = prestart_pty(ptys, std::move(*spec));
  if (!started) return false;
  uint64_t generation = 0;
  std::optional<StartedPane> old;
  {
    std::lock_guard g(h.lock);
    if (h.spawns != spawns_before) {
      // The page asked while this one started: it has its own pane by now.
      discard_later(std::move(*started));
      return false;
    }
    old = std::move(h.pane);
    h.expected = expected;
    h.pane = std::move(*started);
    generation = ++h.generation;
  }
  h.changed.notify_all();
  discard_later(std::move(old));
  // A page that never asks (it failed to load, it restored something else
  // and asked nothing yet) does not keep a shell nobody sees.
  std::thread([generation, limit] {
    auto& h = held();
    std::optional<StartedPane> expired;
    {
      std::unique_lock g(h.lock);
      h.changed.wait_for(g, limit, [&] { return h.generation != generation || !h.pane; });
      if (h.generation == generation) {
        expired = std::move(h.pane);
        h.pane.reset();
        h.expected.reset();
      }
    }
    if (expired) discard_started(*expired);
  }).detach();
  return true;
}

std::optional<StartedPane> take_first_pane(const SpawnRequest& req) {
  auto& h = held();
  std::optional<StartedPane> out;
  {
    std::lock_guard g(h.lock);
    ++h.spawns;
    if (!h.pane) return std::nullopt;
    out = std::move(h.pane);
    h.pane.reset();
    bool same = h.expected && same_shell_request(*h.expected, req);
    h.expected.reset();
    // A shell that already ended is started afresh, as the page asks now.
    if (!same || out->pane->flow->closed.load()) discard_later(std::exchange(out, std::nullopt));
  }
  h.changed.notify_all();
  return out;
}

void end_first_pane() {
  auto& h = held();
  std::optional<StartedPane> pane;
  {
    std::lock_guard g(h.lock);
    pane = std::move(h.pane);
    h.pane.reset();
    h.expected.reset();
  }
  h.changed.notify_all();
  // At exit the pane is ended before the program goes, as every other pane.
  if (pane) discard_started(*pane);
}

}  // namespace corvane
