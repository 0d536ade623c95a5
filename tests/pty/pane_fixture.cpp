/*
 * Runs real panes against a recording page side. Each pane gets a ByteChannel whose send appends
 * the bytes to the shared Sink under that channel's key and, when acknowledging, acks them back to
 * the pane. A process-wide event sink records every event in order. Channels are tied to ids in
 * by_id before the pane starts, so output that arrives early is never keyed to nothing. The output
 * and wait_* methods read the Sink under its lock and wake on `changed`. Callbacks hold the Sink
 * only weakly, so one arriving after the page has gone does nothing.
 */
#include "pty/pane_fixture.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/events.h"

namespace corvane::test {

struct FakePage::Sink {
  std::mutex lock;
  std::condition_variable changed;
  std::map<const ByteChannel*, std::string> bytes;
  std::map<uint32_t, const ByteChannel*> by_id;
  std::vector<PageEvent> events;
};

FakePage::FakePage() : sink_(std::make_shared<Sink>()) {
  std::weak_ptr<Sink> weak = sink_;
  set_event_sink([weak](std::string_view name, const std::string& json) {
    auto s = weak.lock();
    if (!s) return;
    {
      std::lock_guard g(s->lock);
      s->events.push_back({std::string(name), Json::parse(json)});
    }
    // Notified after the lock is released, so waiters wake to a free lock.
    s->changed.notify_all();
  });
}

namespace {
template <class F>
bool poll_until(F done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
}  // namespace

FakePage::~FakePage() {
  // Kills first, then waits up to 10 s for every pane to leave the registry. Only then is the
  // event sink cleared, so the exit events still arrive.
  kill_all_panes(ptys);
  // Let every pane finish before the sink goes.
  poll_until(
      [&] {
        std::lock_guard g(ptys.panes->lock);
        return ptys.panes->map.empty();
      },
      std::chrono::seconds(10));
  set_event_sink(nullptr);
}

bool FakePage::wait_removed(uint32_t id, std::chrono::milliseconds timeout) {
  return poll_until([&] { return !find_pane(ptys, id); }, timeout);
}

std::shared_ptr<ByteChannel> FakePage::channel(bool acknowledge) {
  auto ch = std::make_shared<ByteChannel>();
  std::weak_ptr<Sink> weak = sink_;
  // Captures a copy of the pane state, so acking doesn't touch this page object.
  PtyState ptys_copy = ptys;
  const ByteChannel* key = ch.get();
  ch->send = [weak, key, acknowledge, ptys_copy](std::string_view b) mutable {
    auto s = weak.lock();
    if (!s) return false;
    std::optional<uint32_t> id;
    {
      std::lock_guard g(s->lock);
      s->bytes[key].append(b);
      // Finds the channel's id by scanning `by_id`. If the channel appears more than once, the
      // last match wins.
      for (auto& [i, k] : s->by_id)
        if (k == key) id = i;
    }
    s->changed.notify_all();
    // Acks outside the Sink lock and after notifying the waiters.
    if (acknowledge && id) ack_pane(ptys_copy, *id, b.size());
    return true;
  };
  ch->close = [] {};
  return ch;
}

Result<uint32_t> FakePage::spawn(SpawnSpec spec, bool acknowledge) {
  auto ch = channel(acknowledge);
  // Tie the channel to its id before output can arrive: ids are taken in order.
  uint32_t next = ptys.next_id->load() + 1;
  {
    std::lock_guard g(sink_->lock);
    sink_->by_id[next] = ch.get();
  }
  auto id = start_pty(ptys, std::move(spec), ch);
  if (id) pending_.push_back(ch);
  return id;
}

Result<uint32_t> FakePage::adopt(StartedPane started) {
  auto ch = channel();
  {
    std::lock_guard g(sink_->lock);
    // An adopted pane already knows its id, so no guess is needed.
    sink_->by_id[started.id] = ch.get();
  }
  auto id = adopt_pty(ptys, std::move(started), ch);
  if (id) pending_.push_back(ch);
  return id;
}

Result<uint32_t> FakePage::spawn_sh(const std::string& script, uint16_t cols, uint16_t rows) {
  SpawnSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  spec.cols = cols;
  spec.rows = rows;
  return spawn(std::move(spec));
}

std::string FakePage::output(uint32_t id) {
  std::lock_guard g(sink_->lock);
  auto it = sink_->by_id.find(id);
  // An unknown id gives an empty string. `bytes[...]` may insert an empty entry for a known
  // channel.
  return it == sink_->by_id.end() ? "" : sink_->bytes[it->second];
}

bool FakePage::wait_output(uint32_t id, const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock g(sink_->lock);
  // The predicate is checked again on each wake. The result is the predicate's value at the
  // timeout.
  return sink_->changed.wait_for(g, timeout, [&] {
    auto it = sink_->by_id.find(id);
    return it != sink_->by_id.end() && sink_->bytes[it->second].find(text) != std::string::npos;
  });
}

std::optional<Json> FakePage::wait_exit(uint32_t id, std::chrono::milliseconds timeout) {
  std::unique_lock g(sink_->lock);
  std::optional<Json> found;
  sink_->changed.wait_for(g, timeout, [&] {
    for (auto& e : sink_->events)
      if (e.name == "pane-exit" && e.payload["id"] == id) found = e.payload;
    return found.has_value();
  });
  return found;
}

std::vector<PageEvent> FakePage::events() {
  std::lock_guard g(sink_->lock);
  return sink_->events;
}

std::optional<char> process_state(std::istream& stat) {
  // One line; a failed read leaves it empty instead of throwing.
  std::string text;
  std::getline(stat, text);
  // The state letter follows ") ". rfind finds the last ')' in case the command name itself
  // contains one.
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

bool process_gone(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  auto state = process_state(in);
  // A zombie counts as gone. So does a stat file that can't be read.
  return !state || *state == 'Z';
}

}  // namespace corvane::test
