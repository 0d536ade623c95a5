#include "core/events.h"

#include <mutex>

namespace corvane {
namespace {
std::mutex sink_lock;
EventSink& sink() {
  static EventSink* s = new EventSink();
  return *s;
}
}  // namespace

void set_event_sink(EventSink s) {
  std::lock_guard g(sink_lock);
  sink() = std::move(s);
}

void emit_event(std::string_view event, const OJson& payload) {
  EventSink copy;
  {
    std::lock_guard g(sink_lock);
    copy = sink();
  }
  if (!copy) return;
  try {
    copy(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (...) {
  }
}

}  // namespace corvane
