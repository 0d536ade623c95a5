#include "pty/pump.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <type_traits>

#include "core/events.h"
#include "core/key_trace.h"
#include "pty/osc_cut.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxEventsPerBatch = 32;
constexpr auto kCoalesceWait = 4ms;
constexpr auto kCoalescePause = 1ms;
constexpr auto kPauseSlice = 100ms;
constexpr auto kPauseLimit = 5s;
constexpr auto kRepeatGap = 250ms;
constexpr auto kNotifyGap = 1500ms;
constexpr int kExitCodeReads = 20;
constexpr auto kExitCodeSleep = 10ms;

constexpr char BEL = 0x07;
constexpr char ESC = 0x1B;

bool within(const std::optional<PumpInstant>& last, PumpInstant now, std::chrono::milliseconds gap) {
  return last && now - *last < gap;
}

// Waits while more than the pause level is outstanding, until the resume
// level or the pane's end; then counts the batch. A pane whose emulator is
// behind stays paused for as long as the page answers for any pane, so its
// program blocks on write; only a page silent for every pane for the pause
// limit restarts the count, and the channel's own bound then holds.
void apply_flow_control(FlowControl& flow, const std::atomic<uint64_t>& answers, const PumpClock& clock,
                        size_t batch_size) {
  {
    std::unique_lock g(flow.lock);
    if (flow.unacked > flow.pause_bytes.load(std::memory_order_relaxed)) {
      uint64_t seen = answers.load(std::memory_order_relaxed);
      PumpInstant silent_since = clock.now();
      while (flow.unacked > flow.resume_bytes() && !flow.closed.load()) {
        uint64_t now_seen = answers.load(std::memory_order_relaxed);
        if (now_seen != seen) {
          seen = now_seen;
          silent_since = clock.now();
        } else if (clock.now() - silent_since > kPauseLimit) {
          flow.unacked = 0;
          break;
        }
        clock.wait(g, flow.wakeup, kPauseSlice);
      }
    }
  }
  std::lock_guard g(flow.lock);
  flow.unacked += batch_size;
}

std::optional<uint32_t> read_exit_code(ExitState& exit) {
  std::lock_guard g(exit.lock);
  return exit.code;
}

std::optional<uint32_t> wait_exit_code(ExitState& exit, const PumpClock& clock) {
  for (int i = 0; i < kExitCodeReads; ++i) {
    if (auto code = read_exit_code(exit)) return code;
    clock.sleep(kExitCodeSleep);
  }
  return read_exit_code(exit);
}

// Takes one batch: the first chunk, what is already queued, and what comes
// within the coalescing wait, up to about kBatchBytes. Sets closed when the
// channel turned out closed. False when the channel was closed and empty.
bool take_batch(ChunkSource& chunks, const PumpClock& clock, std::string& batch, std::string& chunk, bool& closed) {
  // Received into chunk and copied into batch, so that both keep their room.
  if (chunks.receive(chunk) == ChunkStatus::Closed) return false;
  batch.assign(chunk);
  closed = false;
  while (batch.size() < kBatchBytes) {
    auto s = chunks.try_receive(chunk);
    if (s != ChunkStatus::Chunk) {
      closed = s == ChunkStatus::Closed;
      break;
    }
    batch += chunk;
  }
  if (batch.size() >= kBatchBytes || closed || batch.size() < kCoalesceBytes) return true;
  // Small output goes at once, which keeps typing responsive. Output that
  // keeps coming (a read's worth and more, no pause) is joined into fewer,
  // larger messages for up to the coalescing wait; a redraw that came in
  // one piece waits only for the pause that shows it is whole.
  const PumpInstant deadline = clock.now() + kCoalesceWait;
  while (batch.size() < kBatchBytes) {
    PumpInstant now = clock.now();
    if (now >= deadline) break;
    auto s = chunks.receive_until(std::min(deadline, now + kCoalescePause), chunk);
    if (s != ChunkStatus::Chunk) {
      closed = s == ChunkStatus::Closed;
      break;
    }
    batch += chunk;
  }
  return true;
}

// Whether it dropped any.
bool drop_foreign_prompts(std::vector<OscEvent>& events, const std::function<bool()>& shell_holds_terminal) {
  auto is_prompt = [](const OscEvent& e) { return std::holds_alternative<osc::Prompt>(e); };
  if (!shell_holds_terminal || std::none_of(events.begin(), events.end(), is_prompt)) return false;
  return !shell_holds_terminal() && std::erase_if(events, is_prompt) > 0;
}

}  // namespace

PumpClock steady_pump_clock() {
  return PumpClock{
      [] { return std::chrono::steady_clock::now(); },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      [](std::unique_lock<std::mutex>& g, std::condition_variable& cv, std::chrono::milliseconds d) {
        cv.wait_for(g, d);
      },
  };
}

void OutputScanner::scan(std::string_view bytes, std::vector<OscEvent>& events) {
  size_t i = 0;
  if (state == ScanState::Ground) {
    const void* bel = std::memchr(bytes.data(), BEL, bytes.size());
    const void* esc = std::memchr(bytes.data(), ESC, bytes.size());
    if (!bel && !esc) return;
    // Bytes before the first BEL or ESC leave the state in Ground.
    const char* first = !bel   ? static_cast<const char*>(esc)
                        : !esc ? static_cast<const char*>(bel)
                               : std::min(static_cast<const char*>(bel), static_cast<const char*>(esc));
    i = size_t(first - bytes.data());
  }
  for (; i < bytes.size(); ++i) {
    char c = bytes[i];
    switch (state) {
      case ScanState::Ground:
        if (c == BEL) events.push_back(osc::Bell{});
        else if (c == ESC) state = ScanState::Escape;
        break;
      case ScanState::Escape:
        if (c == ']') {
          payload.clear();
          state = ScanState::Osc;
        } else if (c == '[') {
          csi.clear();
          csi_overflow = false;
          state = ScanState::Csi;
        } else if (c != ESC) {
          state = ScanState::Ground;
        }
        break;
      case ScanState::Osc:
        if (c == BEL) {
          osc_end(events);
          state = ScanState::Ground;
        } else if (c == ESC) {
          state = ScanState::OscEscape;
        } else if (payload.size() < kOscLimit) {
          payload.push_back(c);
        }
        break;
      case ScanState::OscEscape:
        if (c == '\\') {
          osc_end(events);
          state = ScanState::Ground;
        } else if (c == ']') {
          payload.clear();
          state = ScanState::Osc;
        } else {
          payload.clear();
          state = ScanState::Ground;
        }
        break;
      case ScanState::Csi: {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u <= 0x3F) {
          if (csi.size() < kCsiLimit) csi.push_back(c);
          else csi_overflow = true;
        } else if (u >= 0x40 && u <= 0x7E) {
          if (!csi_overflow) csi_end(c, events);
          state = ScanState::Ground;
        } else if (c == ESC) {
          state = ScanState::Escape;
        } else if (c == BEL) {
          // Controls inside a sequence still act, as a terminal runs them.
          events.push_back(osc::Bell{});
        } else if (u == 0x18 || u == 0x1A || u >= 0x7F) {
          state = ScanState::Ground;
        }
        break;
      }
    }
  }
}

void OutputScanner::osc_end(std::vector<OscEvent>& events) {
  size_t before = events.size();
  parse_osc(payload, events);
  if (events.size() > before)
    if (auto* t = std::get_if<osc::Title>(&events.back())) title = t->text;
}

// CSI 22 ; Ps t pushes the title, CSI 23 ; Ps t pops it (Ps 0 or 2, or none:
// the window title; 1 is the icon name alone, which panes do not show).
void OutputScanner::csi_end(char final, std::vector<OscEvent>& events) {
  if (final != 't') return;
  std::string_view p(csi);
  auto semi = p.find(';');
  std::string_view op = p.substr(0, semi);
  std::string_view which = semi == std::string_view::npos ? std::string_view() : p.substr(semi + 1);
  if (op != "22" && op != "23") return;
  if (!which.empty() && which != "0" && which != "2") return;
  if (op == "22") {
    if (titles.size() == kTitleStackDepth) titles.erase(titles.begin());
    titles.push_back(title);
  } else if (!titles.empty()) {
    title = std::move(titles.back());
    titles.pop_back();
    events.push_back(osc::Title{title});
  }
}

std::vector<OscEvent> MetaFilter::filter(std::vector<OscEvent>& events, PumpInstant now) {
  std::vector<OscEvent> out;
  std::optional<OscEvent> progress;
  for (auto& event : events) {
    bool keep = std::visit(
        [&](auto& e) -> bool {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, osc::Title>) {
            if (e.text == last_title) return false;
            last_title = e.text;
          } else if constexpr (std::is_same_v<T, osc::Cwd>) {
            if (e.path == last_cwd) return false;
            last_cwd = e.path;
          } else if constexpr (std::is_same_v<T, osc::Notify>) {
            if (within(last_notify_at, now, kNotifyGap)) return false;
            last_notify_at = now;
          } else if constexpr (std::is_same_v<T, osc::AgentState>) {
            if (last_agent_state && last_agent_state->first == e.state && now - last_agent_state->second < kRepeatGap)
              return false;
            last_agent_state = {e.state, now};
          } else if constexpr (std::is_same_v<T, osc::Prompt>) {
            if (last_prompt && last_prompt->first == e.marker && now - last_prompt->second < kRepeatGap) return false;
            last_prompt = {e.marker, now};
          } else if constexpr (std::is_same_v<T, osc::Bell>) {
            if (within(last_bell_at, now, kRepeatGap)) return false;
            last_bell_at = now;
          }
          return true;
        },
        event);
    if (!keep) continue;
    if (std::holds_alternative<osc::Progress>(event)) progress = std::move(event);
    else if (out.size() < kMaxEventsPerBatch) out.push_back(std::move(event));
  }
  if (progress) out.push_back(std::move(*progress));
  return out;
}

OJson pane_meta(uint32_t id, const OscEvent& event) {
  auto [kind, value, extra] = std::visit(
      [](const auto& e) -> std::tuple<const char*, std::string, std::string> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, osc::Title>) return {"title", e.text, ""};
        else if constexpr (std::is_same_v<T, osc::Cwd>) return {"cwd", e.path, ""};
        else if constexpr (std::is_same_v<T, osc::Notify>) return {"notify", e.title, e.body};
        else if constexpr (std::is_same_v<T, osc::Progress>)
          return {"progress", std::to_string(e.state), std::to_string(e.percent)};
        else if constexpr (std::is_same_v<T, osc::AgentState>) return {"agentState", e.state, e.app};
        else if constexpr (std::is_same_v<T, osc::Prompt>)
          return {"prompt", e.marker, e.exit_code ? std::to_string(*e.exit_code) : ""};
        else return {"bell", "", ""};
      },
      event);
  OJson j;
  j["id"] = id;
  j["kind"] = kind;
  j["value"] = value;
  j["extra"] = extra;
  return j;
}

void pty_emit_loop(EmitArgs a) {
  OutputScanner scanner;
  scanner.payload.reserve(256);
  OscCut cut;
  MetaFilter filter;
  std::vector<OscEvent> events;
  std::string batch, chunk;
  try {
    bool closed = false;
    while (take_batch(*a.chunks, a.clock, batch, chunk, closed)) {
      events.clear();
      scanner.scan(batch, events);
      // Marks dropped between two of the shell's part them: neither is a
      // repeat of the other. (The shell's own prompt, read only once the
      // next command had the terminal, is dropped so under load.)
      if (drop_foreign_prompts(events, a.shell_holds_terminal)) filter.last_prompt.reset();
      for (const auto& e : filter.filter(events, a.clock.now())) emit_event("pane-meta", pane_meta(a.id, e));
      if (a.output_at) a.output_at->store(output_clock_now(), std::memory_order_relaxed);
      cut.cut(batch);
      if (batch.empty()) {
        // All of it the rest of a sequence too long to keep.
        if (closed) break;
        continue;
      }
      apply_flow_control(*a.flow, *a.ptys.answers, a.clock, batch.size());
      if (batch.size() <= kTracedBytes && key_trace_on()) key_trace_mark("pump-send");
      if (!a.output->send(batch)) {
        // The page's end is gone: nothing reads this pane any more.
        std::lock_guard g(a.ptys.panes->lock);
        if (auto it = a.ptys.panes->map.find(a.id); it != a.ptys.panes->map.end()) kill_pane_tree(*it->second);
        break;
      }
      if (closed) break;
    }
  } catch (...) {
    // Fall through to the end of the pane: the page still learns of it.
  }

  OJson exit;
  exit["id"] = a.id;
  if (auto code = wait_exit_code(*a.exit, a.clock)) exit["code"] = *code;
  else exit["code"] = nullptr;
  emit_event("pane-exit", exit);
  std::shared_ptr<PaneHandle> last;  // released after the lock
  {
    std::lock_guard g(a.ptys.panes->lock);
    if (auto it = a.ptys.panes->map.find(a.id); it != a.ptys.panes->map.end()) {
      last = std::move(it->second);
      a.ptys.panes->map.erase(it);
    }
  }
  last.reset();
  a.chunks->close_receiver();
  if (a.output->close) a.output->close();
}

}  // namespace corvane
