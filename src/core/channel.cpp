/*
 * Keeps one process-wide channel resolver behind a mutex and turns "__CHANNEL__:<id>" texts into
 * ids. resolve_channel copies the resolver under the lock and calls it outside it, so a lookup
 * never holds the lock while the resolver runs.
 */
#include "core/channel.h"

#include <charconv>
#include <mutex>

namespace corvane {
namespace {
std::mutex resolver_lock;
ChannelResolver& resolver() {
  // Allocated once and never deleted, so it stays usable during static destruction.
  static ChannelResolver* r = new ChannelResolver();
  return *r;
}
}  // namespace

void set_channel_resolver(ChannelResolver r) {
  std::lock_guard g(resolver_lock);
  resolver() = std::move(r);
}

std::shared_ptr<ByteChannel> resolve_channel(uint64_t id) {
  ChannelResolver copy;
  {
    std::lock_guard g(resolver_lock);
    copy = resolver();
  }
  return copy ? copy(id) : nullptr;
}

std::optional<uint64_t> parse_channel_ref(std::string_view text) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Rejects an empty id and any trailing characters: "__CHANNEL__:12x" gives nothing.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return id;
}

}  // namespace corvane
