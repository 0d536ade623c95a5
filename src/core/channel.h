#pragma once
// The page's per-call byte channel, passed to a command as "__CHANNEL__:<id>".
// The window layer resolves ids to channels; tests install their own resolver.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace corvane {

struct ByteChannel {
  // One raw binary message; false when the page side is gone.
  std::function<bool(std::string_view bytes)> send;
  // The end marker: no message follows.
  std::function<void()> close;
};

using ChannelResolver = std::function<std::shared_ptr<ByteChannel>(uint64_t id)>;

void set_channel_resolver(ChannelResolver resolver);
std::shared_ptr<ByteChannel> resolve_channel(uint64_t id);

// "__CHANNEL__:<id>" → id.
std::optional<uint64_t> parse_channel_ref(std::string_view text);

}  // namespace corvane
