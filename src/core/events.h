#pragma once
// Events pushed to every web view ("pane-meta", "pane-exit", "open-request",
// "clipboard-changed", "code-changed"). The window layer installs the sink;
// without a window (tests, headless runs) events go to whatever sink is set.
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane {

using EventSink = std::function<void(std::string_view event, const std::string& payload_json)>;

void set_event_sink(EventSink sink);
// Serialises the payload compactly and hands it to the sink; never throws.
void emit_event(std::string_view event, const OJson& payload);

}  // namespace corvane
